"""Threads: decoding releases the GIL, separate archives decode side by side, and volumes
served by Python file objects are read safely from the library's own threads."""
from __future__ import annotations

import io
import random
import threading

import quillmark
from conftest import text


def run_all(targets):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # noqa: B902 - reported on the main thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_separate_archives_in_parallel_threads(maker):
    contents = [text(1 << 20, seed=20 + i) for i in range(4)]
    paths = [maker.pack({"a.txt": c}, method=1, name=f"{i}.alz") for i, c in enumerate(contents)]

    def work(path, content):
        def run():
            with quillmark.open(path, threads=1) as archive:
                assert archive.read("a.txt") == content
                with archive.open("a.txt") as member:
                    member.seek(len(content) // 2)
                    assert member.read() == content[len(content) // 2:]
        return run

    run_all([work(p, c) for p, c in zip(paths, contents)])


def test_decoding_releases_the_gil(big_sorted):
    """While one thread decodes, another runs Python: with the GIL held through the decode,
    the counting loop would only run before and after it."""
    path, content = big_sorted
    started, done = threading.Event(), threading.Event()
    result = []

    def decode():
        with quillmark.open(path, threads=0) as archive:
            started.set()
            result.append(archive.read("big.txt"))
        done.set()

    thread = threading.Thread(target=decode)
    thread.start()
    started.wait()
    spins = 0
    while not done.is_set():
        spins += 1
    thread.join()
    assert result == [content]
    assert spins > 10_000, spins


def test_file_object_volumes_from_library_threads(maker, big_sorted):
    """With threads allowed, the library reads the file objects from threads of its own; with
    members read from several Python threads at once besides."""
    path, content = big_sorted
    volumes = [io.BytesIO(v.read_bytes()) for v in maker.split(path, 400_000)]
    with quillmark.open(volumes, threads=4) as archive:
        assert archive.read("big.txt") == content

        def reader(seed):
            def run():
                rng = random.Random(seed)
                with archive.open("big.txt") as member:
                    for _ in range(30):
                        at = rng.randrange(len(content))
                        member.seek(at)
                        assert member.read(8192) == content[at:at + 8192]
            return run

        run_all([reader(seed) for seed in range(4)])


def test_one_archive_shared_by_threads(maker):
    files = {f"{i}.txt": text(200_000, seed=40 + i) for i in range(6)}
    with quillmark.open(maker.pack(files, method=2), threads=0) as archive:
        def reader(name):
            def run():
                for _ in range(3):
                    assert archive.read(name) == files[name]
            return run

        run_all([reader(name) for name in files])
        assert archive.test() == []
