#!/usr/bin/env python3
"""The Python package against quill and the C API, in turns, in one run.

1. One 40 MB block-sorting entry of text (the system's C headers), decoded whole: `quill p -T N`
   to /dev/null and through a pipe into `cat` (which, like Python, must take every byte),
   `Archive.read()` and `Archive.open().read()`, each with N threads.
2. 1,000 random 4 KiB reads from that entry: through `Archive.open()` with seek and read, and
   through the C API (qm_reader_pread from a loop over ctypes, whose call costs about a
   microsecond), each on a reader whose first pass has run, so both read from the same
   block index and cache.

Prints the median of RUNS runs of each and the ratios. Run it with the venv the package is
installed in, from the source tree, after the native preset's build:

    .venv/bin/python bench/bench_python.py [--jobs N] [--runs R] [--keep FOLDER] [--quill PATH]

--quill names another quill to compare with, such as one built as the package builds the
library (Release) rather than the native preset (RelWithDebInfo).
"""
import argparse
import ctypes
import glob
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

    def reader(self, path):
        archive, reader = ctypes.c_void_p(), ctypes.c_void_p()
        if self.lib.qm_open(ctypes.byref(archive), os.fsencode(path), None) < 0:
            sys.exit("qm_open failed")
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
    del whole

    def python_random():
        for at in offsets:
            member.seek(at)
            member.read(READ_SIZE)

    def c_random():
        pread = c.lib.qm_reader_pread
        for at in offsets:
            pread(c_reader, buffer, READ_SIZE, at)

    runs = {"quill p": quill_p, "quill p | cat": quill_p_cat, "read()": python_read,
            "open().read()": python_open_read, "open()+seek, 1000 x 4 KiB": python_random,
            "C API, 1000 x 4 KiB": c_random}
    times = {name: [] for name in runs}
    for _ in range(args.runs):
        for name, run in runs.items():
            times[name].append(seconds(run))
    member.close()
    archive.close()
    c.lib.qm_reader_close(c_reader)
    c.lib.qm_close(c_archive)

    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"{SIZE >> 20} MB block-sorting entry, {args.jobs} threads, median of {args.runs}")
    for name in runs:
        print(f"  {name:30s} {median[name]:.3f} s")
    for python in ("read()", "open().read()"):
        for peer in ("quill p", "quill p | cat"):
            print(f"  {python + ' / ' + peer:30s} {median[python] / median[peer]:.3f}")
    ratio = median["open()+seek, 1000 x 4 KiB"] / median["C API, 1000 x 4 KiB"]
    print(f"  random reads, Python / C     {ratio:.3f}")


if __name__ == "__main__":
    main()
