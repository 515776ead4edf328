"""extract() and extractall(): quill's path safety, what they return, and what a failure leaves."""
from __future__ import annotations

import os
import time
import zlib
from pathlib import Path

import pytest

import quillmark
from conftest import patch_header


def files_under(root: Path):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_extractall_writes_the_tree_and_returns_it(maker, tmp_path):
    path = maker.pack({"docs/a.txt": b"a", "docs/deep/b.txt": b"b", "c.txt": b"c"}, method=2)
    out = tmp_path / "out"
    with quillmark.open(path) as archive:
        written = archive.extractall(out)
    assert written == [str(out / "docs/a.txt"), str(out / "docs/deep/b.txt"), str(out / "c.txt")]
    assert (out / "docs/deep/b.txt").read_bytes() == b"b"
    expected = time.mktime((2025, 4, 12, 13, 25, 26, 0, 0, -1))
    assert os.stat(out / "c.txt").st_mtime == expected


def test_extract_one_to_the_current_folder(maker, tmp_path, monkeypatch):
    path = maker.pack({"x/y.txt": b"y"})
    monkeypatch.chdir(tmp_path)
    with quillmark.open(path) as archive:
        assert archive.extract("x/y.txt") == str(tmp_path / "x/y.txt")
        assert archive.extract(archive.getinfo("x/y.txt"), "sub") == str(Path("sub/x/y.txt"))
    assert (tmp_path / "sub/x/y.txt").read_bytes() == b"y"


@pytest.mark.parametrize("name, lands", [
    ("../evil.txt", "evil.txt"),
    ("a/../../evil.txt", "a/evil.txt"),
    ("..\\..\\evil.txt", "evil.txt"),
    ("ABSOLUTE/evil.txt", None),  # an absolute name: the root is stripped
])
def test_hostile_names_stay_inside(maker, tmp_path, name, lands):
    if name.startswith("ABSOLUTE"):
        outside = tmp_path / "abs"
        name = str(outside / "evil.txt")
        lands = name.lstrip("/")
    path = maker.pack({name: b"payload", "ok.txt": b"ok"})
    if lands == name.lstrip("/"):  # mkalz read it from there: nothing may come back
        os.unlink(name)
        os.rmdir(os.path.dirname(name))
    out = tmp_path / "target"
    with quillmark.open(path) as archive:
        written = archive.extractall(out)
    assert written == [str(out / lands), str(out / "ok.txt")]
    assert (out / lands).read_bytes() == b"payload"
    # Nothing beside the target (the fixtures' own folder aside).
    assert sorted(p.name for p in tmp_path.iterdir()) == ["target", "test.alz"]


def test_a_name_with_nothing_usable_is_skipped(maker, tmp_path):
    path = maker.pack({"..\\..": b"x", "ok.txt": b"ok"})  # read as "../..": no name is left
    out = tmp_path / "out"
    with quillmark.open(path) as archive:
        assert archive.extract("../..", out) is None
        assert archive.extractall(out) == [str(out / "ok.txt")]
    assert files_under(out) == ["ok.txt"]


def test_no_write_through_a_symbolic_link(maker, tmp_path):
    path = maker.pack({"docs/a.txt": b"a"})
    out, elsewhere = tmp_path / "out", tmp_path / "elsewhere"
    out.mkdir()
    elsewhere.mkdir()
    (out / "docs").symlink_to(elsewhere)
    with quillmark.open(path) as archive:
        with pytest.raises(OSError, match="symbolic link"):
            archive.extractall(out)
    assert list(elsewhere.iterdir()) == []


def test_a_link_at_the_final_name_is_replaced_not_followed(maker, tmp_path):
    path = maker.pack({"a.txt": b"new"})
    out, victim = tmp_path / "out", tmp_path / "victim.txt"
    out.mkdir()
    victim.write_bytes(b"keep")
    (out / "a.txt").symlink_to(victim)
    with quillmark.open(path) as archive:
        archive.extractall(out)
    assert victim.read_bytes() == b"keep"
    assert not (out / "a.txt").is_symlink() and (out / "a.txt").read_bytes() == b"new"


def test_a_failing_entry_leaves_no_file(maker, tmp_path):
    content = b"content that decodes but fails its check " * 100
    path = maker.pack({"first.txt": b"1", "bad.txt": content, "last.txt": b"3"}, method=2)
    patch_header(path, b"bad.txt", crc=zlib.crc32(content) ^ 0xFF)
    out = tmp_path / "out"
    out.mkdir()
    (out / "bad.txt").write_bytes(b"old")
    with quillmark.open(path) as archive:
        with pytest.raises(quillmark.ChecksumError):
            archive.extractall(out)
    assert files_under(out) == ["bad.txt", "first.txt"]
    assert (out / "bad.txt").read_bytes() == b"old"
