"""open(): a seekable binary file over the library's random access."""
from __future__ import annotations

import io
import random

import pytest

import quillmark
from conftest import text

CONTENT = text(700_000, seed=11)


@pytest.fixture(params=[quillmark.STORED, quillmark.BLOCK_SORTING, quillmark.DEFLATE],
                ids=["stored", "block-sorting", "deflate"])
def member(request, maker):
    archive = quillmark.open(maker.pack({"a.txt": CONTENT}, method=request.param))
    with archive, archive.open("a.txt") as opened:
        yield opened


def test_is_a_buffered_binary_file(member):
    assert isinstance(member, io.BufferedIOBase)
    assert member.readable() and member.seekable() and not member.writable()
    assert member.name == "a.txt" and member.size == len(CONTENT)


@pytest.mark.parametrize("offset, whence, expected", [
    (1000, io.SEEK_SET, 1000),
    (-100, io.SEEK_END, len(CONTENT) - 100),
    (0, io.SEEK_END, len(CONTENT)),
    (50, io.SEEK_END, len(CONTENT) + 50),  # past the end is allowed and reads nothing
])
def test_seek_origins(member, offset, whence, expected):
    assert member.seek(offset, whence) == expected == member.tell()
    assert member.read(200) == CONTENT[expected:expected + 200]


def test_seek_from_the_current_position_and_refusals(member):
    member.seek(5000)
    member.read(10)
    assert member.seek(-20, io.SEEK_CUR) == 4990
    assert member.read(20) == CONTENT[4990:5010]
    with pytest.raises(ValueError):
        member.seek(-1)
    with pytest.raises(ValueError):
        member.seek(0, 3)
    assert member.tell() == 5010


def test_random_reads_match_the_content(member):
    rng = random.Random(1)
    for _ in range(200):
        at = rng.randrange(len(CONTENT) + 10)
        size = rng.choice([0, 1, 7, 4096, 65536])
        member.seek(at)
        assert member.read(size) == CONTENT[at:at + size]
        assert member.tell() == min(at + size, max(at, len(CONTENT)))


def test_read_to_the_end_and_past_it(member):
    member.seek(len(CONTENT) - 10)
    assert member.read() == CONTENT[-10:]
    assert member.read() == b"" and member.read(10) == b""
    member.seek(0)
    assert member.read(None) == CONTENT


@pytest.mark.parametrize("make", [bytearray, lambda n: memoryview(bytearray(n)),
                                  lambda n: memoryview(bytearray(n * 4)).cast("I")])
def test_readinto(member, make):
    buffer = make(1000)
    room = len(bytes(buffer))
    member.seek(len(CONTENT) - 1500)
    got = b""
    while True:
        count = member.readinto(buffer)
        if count == 0:
            break
        assert count == min(room, 1500 - len(got))
        got += bytes(buffer)[:count]
    assert got == CONTENT[-1500:] and member.tell() == len(CONTENT)


def test_lines(member):
    assert list(member) == CONTENT.splitlines(keepends=True)
    member.seek(0)
    first = CONTENT.split(b"\n")[0]
    assert member.readline(5) == first[:5]
    assert member.readline() == first[5:] + b"\n"
    member.seek(0)
    assert member.readlines()[-1] == CONTENT.splitlines(keepends=True)[-1]
    member.seek(0)
    wrapped = io.TextIOWrapper(member, encoding="ascii")
    assert wrapped.readline() == first.decode() + "\n"
    wrapped.detach()


def test_closed_member_and_closed_archive(maker):
    archive = quillmark.open(maker.pack({"a.txt": CONTENT, "b.txt": b"bee"}, method=1))
    first, second = archive.open("a.txt"), archive.open("b.txt")
    first.close()
    assert first.closed
    for call in (first.read, lambda: first.readinto(bytearray(1))):
        with pytest.raises(ValueError):
            call()
    assert second.read(1) == b"b"
    archive.close()  # with a member still open: it closes with the archive
    assert second.closed
    for call in (second.read, lambda: second.readinto(bytearray(1)), second.tell,
                 lambda: second.seek(0)):
        with pytest.raises(ValueError):
            call()
    second.close()


class Counting(io.BytesIO):
    """An archive in memory that counts the bytes read from it since `count` was last set."""
    count = 0

    def readinto(self, buffer):
        got = super().readinto(buffer)
        Counting.count += got
        return got


def test_random_access_reads_no_more_than_it_must(maker, big_sorted):
    """A read in the middle of a block-sorting entry, once its blocks are known, reads a block's
    worth of the archive, not everything before it."""
    path, content = big_sorted
    source = Counting(path.read_bytes())
    with quillmark.open(source, threads=0, cache_size=1 << 16) as archive:
        packed = archive.getinfo("big.txt").compress_size
        with archive.open("big.txt") as member:
            assert member.read() == content  # the first pass learns where the blocks begin
            for at in (len(content) // 2, len(content) // 5, len(content) - 5000):
                Counting.count = 0
                member.seek(at)
                assert member.read(4096) == content[at:at + 4096]
                assert Counting.count < packed // 3, (at, Counting.count, packed)


def test_a_whole_read_larger_than_the_cache_decodes_each_block_once(big_sorted):
    """Reading a whole entry several times the cache's size: what the pass publishes is copied
    out while it is still cached, not pushed out by the rest of the entry and made again."""
    path, content = big_sorted
    source = Counting(path.read_bytes())
    with quillmark.open(source, threads=0, cache_size=2 << 20) as archive:
        packed = archive.getinfo("big.txt").compress_size
        Counting.count = 0
        with archive.open("big.txt") as member:
            assert member.read() == content
        assert Counting.count < packed * 3 // 2, (Counting.count, packed)
