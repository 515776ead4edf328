"""The page's WebAssembly decoder in headless Chromium against the native quill, on the same
archives, one thread each, in turns: the browser's engine is not node's.

    /usr/bin/python3 bench/web/bench_web_chromium.py QUILL ARCHIVE...

The module (build/wasm/web/quillmark.js, or QUILL_WASM_DIR/QUILL_WASM_MODULE.js: quillmark-simd
from build/wasm-simd/web for the one with WebAssembly SIMD) runs in a worker, as on the page,
and reads the archive from memory, fetched once from a loopback server before the timed runs.
Prints the median of 7 runs of each and the ratio, per archive, as bench_web.mjs does.
"""

import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

RUNS = 7
HERE = Path(__file__).resolve().parent
WASM_DIR = Path(os.environ.get("QUILL_WASM_DIR", HERE / "../../build/wasm/web")).resolve()
MODULE = os.environ.get("QUILL_WASM_MODULE", "quillmark")

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
const worker = new Worker("bench_worker.js");
let pending = null;
worker.onmessage = (event) => pending(event.data);
function decode(name) {
    return new Promise((resolve) => { pending = resolve; worker.postMessage(name); });
}
</script>"""

# Times the extraction of every entry, as bench_web.mjs does, with the archive in memory.
WORKER = """importScripts("MODULE.js");
const modulePromise = createQuillmark({});
const archives = {};
onmessage = async (event) => {
    const module = await modulePromise;
    const name = event.data;
    archives[name] ??= new Uint8Array(await (await fetch(name)).arrayBuffer());
    const data = archives[name];
    module.webVolumes = {
        open: (index) => (index === 0 ? 0 : 1),
        size: () => data.length,
        readAt: (index, buffer, length, offset) => {
            const end = Math.min(offset + length, data.length);
            module.HEAPU8.set(data.subarray(offset, end), buffer);
            return end - offset;
        },
    };
    module.webSink = () => 0;
    const call = (name, ...args) => module.cwrap(name, "number", args.map(() => "number"));
    if (module.cwrap("web_open", "number", ["string"])("") < 0) {
        postMessage({ error: `cannot open ${name}` });
        return;
    }
    const count = call("web_entry_count")(), extract = call("web_extract", 0);
    const field = call("web_entry_field", 0, 0);
    let bytes = 0;
    const start = performance.now();
    for (let i = 0; i < count; ++i) {
        if (extract(i) !== 0) {
            postMessage({ error: `${name}: entry ${i} fails` });
            return;
        }
        bytes += field(i, 0);
    }
    const seconds = (performance.now() - start) / 1000;
    module.cwrap("web_close", null, [])();
    postMessage({ seconds, bytes });
};
"""


def main():
    quill, archives = sys.argv[1], [Path(a) for a in sys.argv[2:]]
    served = Path(tempfile.mkdtemp(prefix="quill-bench-"))
    profile = tempfile.mkdtemp(prefix="quill-bench-profile-")
    try:
        (served / "bench.html").write_text(PAGE)
        (served / "bench_worker.js").write_text(WORKER.replace("MODULE", MODULE))
        for name in (f"{MODULE}.js", f"{MODULE}.wasm"):
            shutil.copy(WASM_DIR / name, served / name)
        for archive in archives:
            shutil.copy(archive, served / archive.name)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=str(served)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless=new", "--disable-gpu", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(options=options, service=Service(
            executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver"))
        driver.set_script_timeout(600)
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/bench.html")

        def wasm(name):
            result = driver.execute_async_script(
                "decode(arguments[0]).then(arguments[1])", name)
            if "error" in result:
                raise SystemExit(result["error"])
            return result["seconds"], result["bytes"]

        print("archive | size | native | wasm | wasm / native")
        for archive in archives:
            wasm(archive.name)  # fetched and compiled before the timed runs
            native, browser = [], []
            for _ in range(RUNS):
                start = time.perf_counter()
                subprocess.run([quill, "t", "-q", "-T", "1", str(archive)], check=True)
                native.append(time.perf_counter() - start)
                seconds, size = wasm(archive.name)
                browser.append(seconds)
            mb = size / 1e6
            n, w = mb / statistics.median(native), mb / statistics.median(browser)
            print(f"{archive} | {mb:.1f} MB | {n:.1f} MB/s | {w:.1f} MB/s | {w / n:.2f}x")
        driver.quit()
        server.shutdown()
    finally:
        shutil.rmtree(served, True)
        shutil.rmtree(profile, True)


if __name__ == "__main__":
    main()
