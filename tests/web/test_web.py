"""The web page in headless Chromium, driven through what a person sees: the file input, the
table's rows, their download buttons, "Download all", the password field and the alerts.

Run by scripts/test-web with Debian's /usr/bin/python3 (selenium), the built page in
QUILL_WEB_DIR and the archives of make_web_fixtures in QUILL_WEB_FIXTURES.
"""

import http.server
import io
import json
import os
import shutil
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SITE = Path(os.environ["QUILL_WEB_DIR"]).resolve()
FIXTURES = Path(os.environ["QUILL_WEB_FIXTURES"]).resolve()
TIMEOUT = 30


class Site:
    """build/web on a loopback port, with every path it was asked for."""

    def __init__(self):
        self.requests = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(SITE), **kwargs)

            def log_message(self, *args):
                site.requests.append(self.path)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def expected(archive):
    """The entries' true contents, by the path the page gives them."""
    folder = FIXTURES / f"{archive}.expected"
    return {
        p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()
    }


class PageTest(unittest.TestCase):
    def setUp(self):
        self.site = Site()
        self.addCleanup(self.site.stop)
        self.downloads = Path(tempfile.mkdtemp(prefix="quill-web-"))
        self.addCleanup(shutil.rmtree, self.downloads, True)
        profile = tempfile.mkdtemp(prefix="quill-web-profile-")
        self.addCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-default-apps", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
        options.add_experimental_option("prefs", {
            "download.default_directory": str(self.downloads),
            "download.prompt_for_download": False,
        })
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        service = Service(executable_path=shutil.which("chromedriver")
                                          or "/usr/bin/chromedriver")
        self.driver = webdriver.Chrome(options=options, service=service)
        self.addCleanup(self.driver.quit)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(self.downloads)})
        self.driver.get_log("performance")  # the browser's own start page, before ours
        self.driver.get(self.site.url)
        self.wait = WebDriverWait(self.driver, TIMEOUT)

    # ---- What a person does ---------------------------------------------------------------

    def choose(self, *names):
        field = self.driver.find_element(By.CSS_SELECTOR, "input[type=file][multiple]")
        field.send_keys("\n".join(str(FIXTURES / n) for n in names))

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#entries tbody tr")

    def wait_rows(self, count):
        self.wait.until(lambda d: len(self.rows()) == count)
        return self.rows()

    def row(self, name):
        for row in self.rows():
            if row.find_element(By.CSS_SELECTOR, "td").text == name:
                return row
        self.fail(f"no row for {name}: {[r.text for r in self.rows()]}")

    def alert_text(self):
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "[role=alert]").text)
        return self.driver.find_element(By.CSS_SELECTOR, "[role=alert]").text

    def download_all(self):
        self.driver.find_element(By.XPATH, "//button[normalize-space()='Download all']").click()

    def downloaded(self, name):
        path = self.downloads / name

        def done(_):
            partial = any(p.suffix == ".crdownload" for p in self.downloads.iterdir())
            return path.exists() and not partial

        self.wait.until(done)
        return path.read_bytes()

    def bytes_read(self):
        return int(self.driver.execute_script("return document.body.dataset.bytesRead || 0"))

    def requested_urls(self):
        urls = []
        for line in self.driver.get_log("performance"):
            message = json.loads(line["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    # ---- The cases ------------------------------------------------------------------------

    def test_lists_previews_and_downloads_every_method(self):
        self.choose("methods.alz")
        rows = self.wait_rows(6)
        text = [r.text for r in rows]
        for name, method in (("docs/stored.txt", "stored"), ("docs/deflated.txt", "deflate"),
                             ("docs/sorted.txt", "block-sorting"), ("한글 문서.txt", "deflate")):
            self.assertTrue(any(name in t and method in t for t in text), (name, text))
        self.assertIn("2025-04-12 13:25", self.row("docs/stored.txt").text)

        # One entry, from the keyboard: its own button, focused and pressed.
        want = expected("methods")
        button = self.row("docs/sorted.txt").find_element(By.CSS_SELECTOR, "button.download")
        button.send_keys(Keys.ENTER)
        self.assertEqual(self.downloaded("sorted.txt"), want["docs/sorted.txt"])

        self.download_all()
        with zipfile.ZipFile(io.BytesIO(self.downloaded("methods.zip"))) as archive:
            names = archive.namelist()
            self.assertIn("docs/", names)
            self.assertEqual({n: archive.read(n) for n in names if not n.endswith("/")}, want)
            self.assertEqual(archive.getinfo("docs/stored.txt").date_time,
                             (2025, 4, 12, 13, 25, 26))

        self.row("docs/stored.txt").find_element(By.CSS_SELECTOR, "button.preview").click()
        self.wait.until(lambda d: "Stored as it is." in d.find_element(By.ID, "preview").text)
        self.row("pictures/colours.gif").find_element(By.CSS_SELECTOR, "button.preview").click()
        width = self.wait.until(lambda d: d.execute_script(
            "const i = document.querySelector('#preview img'); return i && i.naturalWidth"))
        self.assertEqual(width, 2)

    def test_sorting_by_size_both_ways(self):
        self.choose("methods.alz")
        self.wait_rows(6)
        header = self.driver.find_element(By.CSS_SELECTOR, "th button[data-key=size]")
        header.click()
        first = self.rows()[0].find_element(By.CSS_SELECTOR, "td").text
        self.assertEqual(first, "docs/")  # the folder has no size
        header.click()
        first = self.rows()[0].find_element(By.CSS_SELECTOR, "td").text
        self.assertEqual(first, "docs/sorted.txt")
        self.assertEqual(header.find_element(By.XPATH, "..").get_attribute("aria-sort"),
                         "descending")

    def test_split_set_in_any_order_and_a_missing_volume(self):
        self.choose("split.a01", "split.alz", "split.a00")
        self.wait_rows(6)
        self.download_all()
        with zipfile.ZipFile(io.BytesIO(self.downloaded("split.zip"))) as archive:
            got = {n: archive.read(n) for n in archive.namelist() if not n.endswith("/")}
        self.assertEqual(got, expected("methods"))

        self.driver.get(self.site.url)
        self.choose("split.alz", "split.a01")
        self.assertIn("split.a00", self.alert_text())
        self.assertIn("missing", self.alert_text())

    def password_field(self):
        field = self.wait.until(lambda d: d.find_element(
            By.XPATH, "//input[@id=//label[normalize-space()='Password']/@for]"))
        self.wait.until(lambda d: field.is_displayed())
        return field

    def test_a_wrong_password_is_asked_again(self):
        self.choose("locked.alz")
        self.wait_rows(3)
        self.assertIn("encrypted", self.row("secret.txt").text)
        self.row("secret.txt").find_element(By.CSS_SELECTOR, "button.download").click()
        field = self.password_field()
        field.send_keys("not it", Keys.ENTER)
        self.assertIn("does not open", self.alert_text())
        self.wait.until(lambda d: field.is_displayed() and field.get_attribute("value") == "")
        field.send_keys("open sesame", Keys.ENTER)
        self.assertEqual(self.downloaded("secret.txt"), expected("locked")["secret.txt"])

    def test_a_korean_password_opens_what_a_windows_writer_enciphered(self):
        # The entry is enciphered with the password's CP949 bytes; what is typed is Unicode.
        self.choose("locked.alz")
        self.wait_rows(3)
        self.row("korean.txt").find_element(By.CSS_SELECTOR, "button.download").click()
        self.password_field().send_keys("비밀번호", Keys.ENTER)
        self.assertEqual(self.downloaded("korean.txt"), expected("locked")["korean.txt"])

    def test_a_damaged_entry_is_named_and_never_saved(self):
        self.choose("damaged.alz")
        self.wait_rows(2)
        self.row("broken.txt").find_element(By.CSS_SELECTOR, "button.download").click()
        message = self.alert_text()
        self.assertIn("broken.txt", message)
        self.assertIn("damaged", message)
        self.assertIn("checksum", message)
        self.assertIn("failed", self.row("broken.txt").text)

        self.download_all()
        with zipfile.ZipFile(io.BytesIO(self.downloaded("damaged.zip"))) as archive:
            self.assertEqual(archive.namelist(), ["good.txt"])
        self.assertIn("broken.txt", self.alert_text())
        self.assertFalse((self.downloads / "broken.txt").exists())

    def test_a_large_archive_is_read_where_needed_only(self):
        self.choose("large.alz")
        rows = self.wait_rows(2)
        self.assertIn("2.0 GB", rows[0].text)
        self.row("after.txt").find_element(By.CSS_SELECTOR, "button.download").click()
        self.assertEqual(self.downloaded("after.txt"), expected("large")["after.txt"])
        self.assertLess(self.bytes_read(), 1 << 20)

    def test_no_request_leaves_the_page_and_it_opens_offline(self):
        self.choose("methods.alz")
        self.wait_rows(6)
        self.download_all()
        self.downloaded("methods.zip")
        origin = self.site.url
        # The browser's own pages (its new-tab page may still load after ours has opened, as on
        # a fresh profile) fetch nothing from the network; any other address must be the site's.
        internal = ("blob:", "data:", "about:", "chrome:", "chrome-untrusted:",
                    "chrome-extension:", "devtools:")
        outside = [u for u in self.requested_urls()
                   if not (u.startswith(origin) or u.startswith(internal))]
        self.assertEqual(outside, [])
        served = {p.split("?")[0] for p in self.site.requests}
        own = {"/"} | {f"/{p.name}" for p in SITE.iterdir()}
        self.assertLessEqual(served, own)
        self.assertIn("/quillmark-simd.wasm", served)  # Chromium has WebAssembly SIMD

        # Once the service worker holds the page, it opens with the server gone.
        self.driver.execute_async_script(
            "const done = arguments[0]; navigator.serviceWorker.ready.then(() => done())")
        self.site.stop()
        self.driver.refresh()
        self.choose("methods.alz")
        self.wait_rows(6)


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"web: {result.testsRun - failed} passed, {failed} failed")
    raise SystemExit(0 if result.wasSuccessful() else 1)
