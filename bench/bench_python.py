#!/usr/bin/env python3
"""The Python package against quill and the C API, in turns, in one run.

1. One 40 MB block-sorting entry of text (the system's C headers), decoded whole: `quill p -T N`
   to /dev/null and through a pipe into `cat` (which, like Python, must take every byte),
   `Archive.read()` and `Archive.open().read()`, each with N threads; beside them the library
   alone on the same entry over ctypes (qm_extract with no output, and one qm_reader_pread
   of the whole entry into memory used before), and the filling of 40 MB of fresh memory,
   which Python pays to hold the entry and quill p never does.
2. 1,000 random 4 KiB reads from that entry: through `Archive.open()` with seek and read, and
   through the C API (qm_reader_pread from a loop over ctypes, whose call costs about a
   microsecond), each on a reader whose first pass has run, so both read from the same
   block index and cache.

Prints the median of RUNS runs of each, and each ratio as the median of the rounds' ratios. Run it with the venv the package is
installed in, from the source tree, after the native preset's build:

    .venv/bin/python bench/bench_python.py [--jobs N] [--runs R] [--keep FOLDER] [--quill PATH]

--quill names another quill to compare with, such as one of a release build.
"""
import argparse
import ctypes
import glob
import mmap
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import quillmark

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(SOURCE, "build", "native")
ENTRY = "headers.txt"
SIZE = 40 << 20
READS = 1000
READ_SIZE = 4096


def corpus(folder):
    """The first 40 MB of the system's C headers, repeated as needed, packed by mkalz."""
    archive = os.path.join(folder, "headers.alz")
    if os.path.exists(archive):
        return archive
    data = bytearray()
    headers = sorted(glob.glob("/usr/include/**/*.h", recursive=True))
    while len(data) < SIZE:
        for name in headers:
            with open(name, "rb") as f:
                data += f.read()
            if len(data) >= SIZE:
                break
    with open(os.path.join(folder, ENTRY), "wb") as f:
        f.write(data[:SIZE])
    mkalz = os.path.join(NATIVE, "tools", "mkalz", "mkalz")
    subprocess.run([mkalz, "pack", "1", archive, ENTRY], cwd=folder, check=True)
    return archive


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


class CApi:
    """The few qm_ calls the random reads need, from the native build's shared library."""

    def __init__(self):
        self.lib = ctypes.CDLL(os.path.join(NATIVE, "src", "api", "libquillmark.so.0"))
        self.lib.qm_open.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p,
                                     ctypes.c_void_p]
        self.lib.qm_reader_open.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p,
                                            ctypes.c_size_t]
        self.lib.qm_reader_pread.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                             ctypes.c_uint64]
        self.lib.qm_reader_pread.restype = ctypes.c_int64
        self.lib.qm_reader_close.argtypes = [ctypes.c_void_p]
        self.lib.qm_close.argtypes = [ctypes.c_void_p]
        self.lib.qm_set_threads.argtypes = [ctypes.c_void_p, ctypes.c_uint]
        self.lib.qm_extract.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                        ctypes.c_void_p]

    def archive(self, path, threads=None):
        archive = ctypes.c_void_p()
        if self.lib.qm_open(ctypes.byref(archive), os.fsencode(path), None) < 0:
            sys.exit("qm_open failed")
        if threads is not None:
            self.lib.qm_set_threads(archive, threads)
        return archive

    def reader(self, path, threads=None):
        archive, reader = self.archive(path, threads), ctypes.c_void_p()
        if self.lib.qm_reader_open(ctypes.byref(reader), archive, 0) < 0:
            sys.exit("qm_reader_open failed")
        return archive, reader


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--keep", help="a folder that keeps the corpus for later runs")
    parser.add_argument("--quill", default=os.path.join(NATIVE, "tools", "quill", "quill"),
                        help="the quill to compare with (the native build's by default)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="bench-python-")
    os.makedirs(folder, exist_ok=True)
    path = corpus(folder)
    command = [args.quill, "p", "-T", str(args.jobs), path, ENTRY]

    def quill_p():
        with open(os.devnull, "wb") as null:
            subprocess.run(command, stdout=null, check=True)

    def quill_p_cat():
        with open(os.devnull, "wb") as null:
            cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null)
            quill = subprocess.Popen(command, stdout=cat.stdin)
            cat.stdin.close()
            if quill.wait() != 0 or cat.wait() != 0:
                sys.exit("quill p | cat failed")

    def python_read():
        with quillmark.open(path, threads=args.jobs) as archive:
            assert len(archive.read(ENTRY)) == SIZE

    def python_open_read():
        with quillmark.open(path, threads=args.jobs) as archive, archive.open(ENTRY) as member:
            assert len(member.read()) == SIZE

    offsets = [random.Random(1).randrange(SIZE - READ_SIZE) for _ in range(READS)]
    archive = quillmark.open(path, threads=args.jobs)
    member = archive.open(ENTRY)
    member.read()
    c = CApi()
    c_archive, c_reader = c.reader(path)
    buffer = ctypes.create_string_buffer(READ_SIZE)
    whole = ctypes.create_string_buffer(SIZE)
    if c.lib.qm_reader_pread(c_reader, whole, SIZE, 0) != SIZE:  # its first pass, as above
        sys.exit("qm_reader_pread failed")

    # The library alone on the same entry and threads: qm_extract decoding and checking with
    # no output at all, and one qm_reader_pread of the whole entry into memory used before.
    def c_extract():
        handle = c.archive(path, args.jobs)
        if c.lib.qm_extract(handle, 0, None, None) != 0:
            sys.exit("qm_extract failed")
        c.lib.qm_close(handle)

    def c_pread_whole():
        handle, reader = c.reader(path, args.jobs)
        if c.lib.qm_reader_pread(reader, whole, SIZE, 0) != SIZE:
            sys.exit("qm_reader_pread failed")
        c.lib.qm_reader_close(reader)
        c.lib.qm_close(handle)

    # What holding the entry costs beyond decoding it: 40 MB of memory never touched before,
    # asked for huge pages as read() asks, filled with one copy.
    filled = bytes(whole)

    def fresh_memory():
        # Private, as malloc's memory is: shared anonymous memory gets no huge pages.
        block = mmap.mmap(-1, SIZE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        if hasattr(mmap, "MADV_HUGEPAGE"):
            block.madvise(mmap.MADV_HUGEPAGE)
        block[:] = filled
        block.close()

    def python_random():
        for at in offsets:
            member.seek(at)
            member.read(READ_SIZE)

    def c_random():
        pread = c.lib.qm_reader_pread
        for at in offsets:
            pread(c_reader, buffer, READ_SIZE, at)

    runs = {"quill p": quill_p, "quill p | cat": quill_p_cat, "read()": python_read,
            "open().read()": python_open_read, "C qm_extract, no output": c_extract,
            "C qm_reader_pread, whole": c_pread_whole, "fill 40 MB of fresh memory": fresh_memory,
            "open()+seek, 1000 x 4 KiB": python_random, "C API, 1000 x 4 KiB": c_random}
    times = {name: [] for name in runs}
    for _ in range(args.runs):
        for name, run in runs.items():
            times[name].append(seconds(run))
    member.close()
    archive.close()
    c.lib.qm_reader_close(c_reader)
    c.lib.qm_close(c_archive)

    median = {name: statistics.median(values) for name, values in times.items()}

    # A ratio is the median of the rounds' own ratios: the two runs of a round are seconds
    # apart, while a shared host's speed can move by half between rounds, which a ratio of
    # the two medians would take for a difference between the contenders.
    def paired(name, peer):
        return statistics.median(a / b for a, b in zip(times[name], times[peer]))
    print(f"{SIZE >> 20} MB block-sorting entry, {args.jobs} threads, median of {args.runs}")
    for name in runs:
        print(f"  {name:50s} {median[name] * 1e3:8.1f} ms")
    for python, peer in (("read()", "quill p"), ("read()", "quill p | cat"),
                         ("open().read()", "quill p"), ("open().read()", "quill p | cat"),
                         ("read()", "C qm_extract, no output"),
                         ("open().read()", "C qm_reader_pread, whole"),
                         ("C qm_reader_pread, whole", "C qm_extract, no output")):
        print(f"  {python + ' / ' + peer:50s} {paired(python, peer):.3f}")
    ratio = paired("open()+seek, 1000 x 4 KiB", "C API, 1000 x 4 KiB")
    print(f"  {'random reads, Python / C':50s} {ratio:.3f}")


if __name__ == "__main__":
    main()
