"""Fixtures: archives written by the project's own writer, tools/mkalz, which the native
preset builds (QUILLMARK_MKALZ names another)."""
from __future__ import annotations

import os
import random
import shutil
import struct
import subprocess
from pathlib import Path
from typing import Dict, List, Optional, Union

import pytest

SOURCE = Path(__file__).resolve().parents[2]
NAME_TYPE = Union[str, bytes]


def _mkalz() -> str:
    chosen = os.environ.get("QUILLMARK_MKALZ")
    path = Path(chosen) if chosen else SOURCE / "build/native/tools/mkalz/mkalz"
    if not path.is_file():
        pytest.fail(f"mkalz not found at {path}: build the native preset "
                    "(cmake --preset native && cmake --build build/native --target mkalz) "
                    "or set QUILLMARK_MKALZ", pytrace=False)
    return str(path)


def text(size: int, seed: int) -> bytes:
    """Words in random order: text that block-sorting and deflate both shrink, different
    everywhere so that a byte out of place shows."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    out = bytearray()
    line = 0
    while len(out) < size:
        out += rng.choice(words)
        line += 1
        out += b"\n" if line % 11 == 0 else b" "
    return bytes(out[:size])


class Maker:
    """Writes archives with mkalz under a folder of its own."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.count = 0

    def pack(self, files: Dict[NAME_TYPE, bytes], method: int = 0,
             password: Optional[NAME_TYPE] = None, name: str = "test.alz") -> Path:
        """An archive of `files` (name -> content) in one method. Names are stored as given:
        bytes for names in a code page, '..' and absolute names for hostile ones."""
        self.count += 1
        work = self.root / f"src{self.count}" / "in"
        work.mkdir(parents=True)
        names: List[bytes] = []
        for entry, content in files.items():
            raw = entry if isinstance(entry, bytes) else entry.encode()
            path = os.path.join(bytes(work), raw)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            names.append(raw)
        out = self.root / name
        command: List[Union[str, bytes]] = [_mkalz(), "pack"]
        if password is not None:
            command += ["-P", password]
        command += [str(method), str(out), *names]
        subprocess.run(command, cwd=work, check=True)
        shutil.rmtree(work.parent)
        return out

    def split(self, archive: Path, per_volume: int) -> List[Path]:
        """The archive as volumes of `per_volume` data bytes: NAME.alz, NAME.a00, ..."""
        first = archive.with_name(archive.stem + "-set.alz")
        subprocess.run([_mkalz(), "split", str(archive), str(first), str(per_volume)],
                       check=True)
        volumes = [first]
        while True:
            following = first.with_suffix(f".a{len(volumes) - 1:02d}")
            if not following.exists():
                return volumes
            volumes.append(following)


@pytest.fixture
def maker(tmp_path: Path) -> Maker:
    return Maker(tmp_path)


@pytest.fixture(scope="session")
def big_sorted(tmp_path_factory: pytest.TempPathFactory) -> tuple:
    """One 6 MB block-sorting entry (several blocks) and its content."""
    content = text(6 << 20, seed=7)
    path = Maker(tmp_path_factory.mktemp("big")).pack({"big.txt": content}, method=1)
    return path, content


def patch_header(archive: Path, name: bytes, *, crc: Optional[int] = None,
                 size: Optional[int] = None) -> None:
    """Rewrites the recorded CRC-32 or size of the entry called `name`. The local header of an
    mkalz entry ends with the CRC-32 (4 bytes), the packed size and the size (8 bytes each,
    little-endian), then the name."""
    data = bytearray(archive.read_bytes())
    at = data.index(name)
    if crc is not None:
        data[at - 20:at - 16] = struct.pack("<I", crc)
    if size is not None:
        data[at - 8:at] = struct.pack("<Q", size)
    archive.write_bytes(bytes(data))
