"""Listing and reading: every method, split sets from paths and file objects, passwords,
names in a code page, and the errors of each kind."""
from __future__ import annotations

import io
import os
import zlib
from pathlib import Path

import pytest

import quillmark
from conftest import patch_header, text

METHODS = [quillmark.STORED, quillmark.BLOCK_SORTING, quillmark.DEFLATE]
FILES = {"docs/readme.txt": b"first entry\n", "docs/long.txt": text(300_000, seed=1),
         "empty.txt": b""}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("password", [None, "sesame"])
def test_every_method_lists_and_reads(maker, method, password):
    path = maker.pack(FILES, method=method, password=password)
    with quillmark.open(path, password=password) as archive:
        assert archive.namelist() == list(FILES)
        for info in archive.infolist():
            content = FILES[info.filename]
            assert (info.file_size, info.CRC, info.method) == (
                len(content), zlib.crc32(content), method)
            assert info.encrypted == (password is not None)
            assert info.date_time == (2025, 4, 12, 13, 25, 26)
            assert not info.is_dir() and info.attributes & quillmark.ATTRIBUTE_ARCHIVE
            assert info.raw_name == info.filename.encode()
            assert archive.read(info) == content
            with archive.open(info.filename) as member:
                assert member.read() == content
        assert archive.test() == []


def test_info_fields_are_zipfiles(maker):
    path = maker.pack({"a.txt": b"x" * 1000}, method=quillmark.DEFLATE)
    with quillmark.Archive(path) as archive:
        info = archive.getinfo("a.txt")
        assert info.compress_size < info.file_size == 1000
        assert "a.txt" in repr(info)
        with pytest.raises(KeyError):
            archive.getinfo("b.txt")


@pytest.mark.parametrize("how", ["path", "pathlike", "bytes", "file", "paths", "files"])
def test_split_set_opens_every_way(maker, how):
    content = text(200_000, seed=2)
    volumes = maker.split(maker.pack({"a.txt": content, "b.txt": b"b"}, method=1), 10_000)
    assert len(volumes) > 3
    opened = []
    source = {
        "path": str(volumes[0]),
        "pathlike": volumes[0],
        "bytes": os.fsencode(volumes[0]),
        "file": None,
        "paths": [str(v) for v in volumes],
        "files": [io.BytesIO(v.read_bytes()) for v in volumes],
    }[how]
    if how == "file":  # a lone file object is a set of one: the first volume made whole
        source = io.BytesIO(b"".join(v.read_bytes() for v in volumes[:1]))
        with pytest.raises(quillmark.MissingVolumeError):
            quillmark.open(source)
        return
    with quillmark.open(source) as archive:
        opened.append(archive.volume_count)
        assert archive.read("a.txt") == content
        with archive.open("a.txt") as member:
            member.seek(150_000)
            assert member.read(1000) == content[150_000:151_000]
    assert opened == [len(volumes)]


def test_single_file_object_reads(maker):
    path = maker.pack(FILES, method=2)
    with open(path, "rb") as f, quillmark.open(f) as archive:
        assert archive.read("docs/long.txt") == FILES["docs/long.txt"]
        assert not f.closed
    assert f.closed


def test_missing_volume(maker):
    content = text(200_000, seed=3)
    volumes = maker.split(maker.pack({"a.txt": b"early", "b.txt": content}, method=1), 30_000)
    volumes[-2].unlink()
    with pytest.raises(quillmark.MissingVolumeError) as raised:
        quillmark.open(volumes[0])
    assert raised.value.volume.endswith(volumes[-2].name)
    with quillmark.open(volumes[0], partial=True) as archive:
        assert not archive.complete and volumes[-2].name in archive.warning
        assert archive.read("a.txt") == b"early"
        with pytest.raises(quillmark.MissingVolumeError):
            archive.read("b.txt")
        # A member's reads name the missing volume too, whether they fill bytes or a buffer.
        with archive.open("b.txt") as member:
            with pytest.raises(quillmark.MissingVolumeError):
                member.read()
            with pytest.raises(quillmark.MissingVolumeError):
                member.readinto(bytearray(len(content)))


def test_names_in_a_code_page(maker):
    name = "한글/문서.txt".encode("cp949")
    path = maker.pack({name: b"korean"}, method=2)
    with quillmark.open(path) as archive:
        (info,) = archive.infolist()
        assert info.filename == "한글/문서.txt" and info.raw_name == name
        assert archive.read("한글/문서.txt") == b"korean"
        assert archive.charset == "CP949"
    with quillmark.open(path, charset="raw") as archive:
        # the stored bytes: D1 B1 happens to be UTF-8 (U+0471), the rest is not
        assert archive.namelist() == ["\\xC7\u0471\\xDB/\\xB9\\xAE\\xBC\\xAD.txt"]
    with pytest.raises(quillmark.CharsetError):
        quillmark.open(path, charset="no-such-charset")
    # raw: the stored bytes; those that are UTF-8 read as text, the others as \xNN.
    mixed = maker.pack({"한".encode("utf-8") + b"\xc7.txt": b"x"}, method=0)
    with quillmark.open(mixed, charset="raw") as archive:
        assert archive.namelist() == ["한\\xC7.txt"]
        assert archive.read("한\\xC7.txt") == b"x"


def test_control_characters_in_names_are_shown_escaped(maker):
    path = maker.pack({b"bell\x07\x1b[2J.txt": b"x"})
    with quillmark.open(path) as archive:
        assert archive.namelist() == ["bell\\x07\\x1B[2J.txt"]


@pytest.mark.parametrize("given, tried", [
    ("비밀", "비밀".encode("cp949")),   # a str is tried in the archive's code page
    ("비밀".encode("cp949"), "비밀".encode("cp949")),
    ("pässword", "pässword".encode("utf-8")),
])
def test_passwords(maker, given, tried):
    path = maker.pack({"secret.txt": b"hidden"}, method=1, password=tried)
    with quillmark.open(path) as archive:
        with pytest.raises(quillmark.PasswordRequiredError) as raised:
            archive.read("secret.txt")
        assert raised.value.code == -11 and raised.value.name == "secret.txt"
        with pytest.raises(quillmark.PasswordRequiredError):
            archive.open("secret.txt")
        assert [name for name, _ in archive.test()] == ["secret.txt"]
        archive.setpassword("not it")
        with pytest.raises(quillmark.WrongPasswordError) as raised:
            archive.read("secret.txt")
        assert isinstance(raised.value, quillmark.PasswordError)
        assert "not it" not in str(raised.value) + repr(raised.value) + repr(archive)
        archive.setpassword(given)
        assert archive.read("secret.txt") == b"hidden"
    with quillmark.open(path, password=given) as archive:
        with archive.open("secret.txt") as member:
            member.seek(2)
            assert member.read() == b"dden"


@pytest.mark.parametrize("method", METHODS)
# The size recorded one byte short of the data, and one byte past it.
@pytest.mark.parametrize("field, code, shift", [("crc", -8, 0), ("size", -9, -1),
                                                ("size", -9, 1)])
def test_checksum_and_size_mismatch(maker, method, field, code, shift):
    content = text(50_000, seed=4)
    path = maker.pack({"good.txt": b"good", "bad.txt": content}, method=method)
    patch_header(path, b"bad.txt", **{field: (zlib.crc32(content) ^ 1) if field == "crc"
                                      else len(content) + shift})
    with quillmark.open(path) as archive:
        with pytest.raises(quillmark.ChecksumError) as raised:
            archive.read("bad.txt")
        assert raised.value.code == code and raised.value.text
        assert isinstance(raised.value, quillmark.DamagedArchiveError)
        # Through open(), the read that reaches the end raises, and so does every later one.
        with archive.open("bad.txt") as member:
            with pytest.raises(quillmark.ChecksumError):
                member.read()
            member.seek(0)
            with pytest.raises(quillmark.ChecksumError):
                member.read()
        assert [name for name, _ in archive.test()] == ["bad.txt"]
        assert archive.read("good.txt") == b"good"


def test_damaged_block_sorting_data_raises_where_it_is_read(maker, big_sorted):
    path, content = big_sorted
    data = bytearray(path.read_bytes())
    middle = len(data) // 2
    data[middle:middle + 64] = bytes(64)
    damaged = maker.root / "damaged.alz"
    damaged.write_bytes(bytes(data))
    with quillmark.open(damaged, threads=2) as archive:
        with pytest.raises(quillmark.DamagedArchiveError):
            archive.read("big.txt")
        with archive.open("big.txt") as member:
            # The start decodes; the whole never comes back as if it were sound.
            assert member.read(1000) == content[:1000]
            member.seek(0)
            with pytest.raises(quillmark.DamagedArchiveError):
                member.read()


@pytest.mark.parametrize("content, error, code", [
    (b"PK\x03\x04 not this kind of archive", quillmark.NotAnArchiveError, -4),
    (b"", quillmark.NotAnArchiveError, -4),
    (b"ALZ\x01" + bytes(3), quillmark.DamagedArchiveError, -5),
])
def test_what_is_not_an_archive(tmp_path, content, error, code):
    path = tmp_path / "x.alz"
    path.write_bytes(content)
    for source in (path, io.BytesIO(content)):
        with pytest.raises(error) as raised:
            quillmark.open(source)
        assert raised.value.code == code and raised.value.text


def test_a_later_volume_opened_alone(maker):
    volumes = maker.split(maker.pack({"a.txt": text(100_000, seed=5)}, method=0), 30_000)
    with pytest.raises(quillmark.NotAnArchiveError, match="later volume"):
        quillmark.open(volumes[1])


def test_a_file_that_will_not_open(tmp_path):
    with pytest.raises(quillmark.OpenError) as raised:
        quillmark.open(tmp_path / "absent.alz")
    assert isinstance(raised.value, OSError) and "No such file" in raised.value.text


def test_a_failing_file_object_raises_its_own_error(maker):
    class Failing(io.BytesIO):
        def readinto(self, buffer):
            if self.tell() > len(self.getbuffer()) // 2:
                raise RuntimeError("the disk went away")
            return super().readinto(buffer)

    content = text(300_000, seed=6)
    source = Failing(maker.pack({"a.txt": content}, method=2).read_bytes())
    with pytest.raises(RuntimeError, match="the disk went away"):
        with quillmark.open(source, threads=0) as archive:
            archive.read("a.txt")


def test_closed_archive_refuses_calls(maker):
    archive = quillmark.open(maker.pack(FILES))
    archive.close()
    archive.close()
    assert archive.closed and "closed" in repr(archive)
    for call in (archive.namelist, lambda: archive.read("empty.txt"), archive.test):
        with pytest.raises(ValueError):
            call()


def test_module_help_and_version():
    assert quillmark.__version__.count(".") == 2
    assert "zipfile" in quillmark.__doc__ and quillmark.Archive.__doc__
    assert quillmark.is_alz(Path(__file__).parents[2] / "examples/sample.alz")
    assert not quillmark.is_alz(__file__)
