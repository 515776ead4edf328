"""Read ALZ archives with an API shaped like zipfile's.

ALZ archives begin with the bytes "ALZ" 0x01. They may be split into up to 1000 volumes
(NAME.alz, NAME.a00, NAME.a01, ...); their entries are stored, deflated or block-sorted,
each with a CRC-32, and may be encrypted with the traditional ZIP cipher. This package reads
them through libquillmark, the library under the command-line tool quill::

    import quillmark

    with quillmark.open("photos.alz", password="secret") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, info.date_time)
        data = archive.read("docs/readme.txt")
        with archive.open("big.tif") as member:     # seekable, decodes only what it must
            member.seek(10_000_000)
            chunk = member.read(4096)
        archive.extractall("out")                   # quill's path safety
        print(archive.test())                       # [(name, reason), ...] of bad entries

Where ALZ differs from ZIP: there is no archive comment, no Unix mode (``attributes`` holds
the DOS bits), ``method`` counts 0 stored, 1 block-sorting, 2 deflate, names are stored in a
code page (CP949 unless ``charset`` says otherwise), and nothing is written: the package only
reads. See docs/python.md in the source tree.
"""
import builtins

from ._archive import (ATTRIBUTE_ARCHIVE, ATTRIBUTE_DIRECTORY, ATTRIBUTE_HIDDEN,
                       ATTRIBUTE_READ_ONLY, ATTRIBUTE_SYSTEM, BLOCK_SORTING, DEFLATE, STORED,
                       Archive, ArchiveInfo, open)
from ._errors import (ChecksumError, CharsetError, DamagedArchiveError, Error,
                      MissingVolumeError, NotAnArchiveError, OpenError, PasswordError,
                      PasswordRequiredError, UnsupportedMethodError, WrongPasswordError)
from ._member import ArchiveMember
from ._quillmark import version as _library_version

__version__ = _library_version()
"""The version of libquillmark inside the package (the project's version)."""


def is_alz(file: object) -> bool:
    """True when ``file`` (a path or a seekable binary file object) begins with "ALZ" 0x01,
    the mark of an archive's first volume, as zipfile.is_zipfile() answers for ZIP."""
    try:
        if hasattr(file, "read") and hasattr(file, "seek"):
            at = file.tell()  # type: ignore[attr-defined]
            try:
                return file.read(4) == b"ALZ\x01"  # type: ignore[attr-defined]
            finally:
                file.seek(at)  # type: ignore[attr-defined]
        with builtins.open(file, "rb") as opened:  # type: ignore[call-overload]
            return opened.read(4) == b"ALZ\x01"
    except OSError:
        return False


__all__ = [
    "open", "is_alz", "Archive", "ArchiveInfo", "ArchiveMember",
    "Error", "NotAnArchiveError", "DamagedArchiveError", "MissingVolumeError", "ChecksumError",
    "PasswordError", "PasswordRequiredError", "WrongPasswordError", "UnsupportedMethodError",
    "CharsetError", "OpenError",
    "STORED", "BLOCK_SORTING", "DEFLATE",
    "ATTRIBUTE_READ_ONLY", "ATTRIBUTE_HIDDEN", "ATTRIBUTE_SYSTEM", "ATTRIBUTE_DIRECTORY",
    "ATTRIBUTE_ARCHIVE",
]
