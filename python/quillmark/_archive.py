"""Archive and ArchiveInfo: zipfile's reading half, over libquillmark."""
from __future__ import annotations

import io
import os
from typing import IO, BinaryIO, Iterator, List, Optional, Sequence, Tuple, Union

from . import _errors
from . import _extract
from . import _quillmark as _c
from ._member import ArchiveMember

StrPath = Union[str, "os.PathLike[str]"]
Volume = Union[StrPath, bytes, IO[bytes]]
Source = Union[Volume, Sequence[Volume]]

#: ``method`` values.
STORED = 0
BLOCK_SORTING = 1
DEFLATE = 2

#: ``attributes`` bits (DOS).
ATTRIBUTE_READ_ONLY = 0x01
ATTRIBUTE_HIDDEN = 0x02
ATTRIBUTE_SYSTEM = 0x04
ATTRIBUTE_DIRECTORY = 0x10
ATTRIBUTE_ARCHIVE = 0x20


def _dos_date_time(value: int) -> Tuple[int, int, int, int, int, int]:
    date, time = value >> 16, value & 0xFFFF
    return ((date >> 9) + 1980, (date >> 5) & 0xF, date & 0x1F,
            time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2)


class ArchiveInfo:
    """One entry, as zipfile's ZipInfo names it where the meaning is the same.

    - ``filename``: the name as UTF-8 text, ``/`` between folders (a stored ``\\`` is turned
      into ``/``), read in the archive's charset (CP949 unless told otherwise). A byte that
      does not convert, and any control character, appear as the four characters ``\\xNN``.
      Folders end in ``/``.
    - ``raw_name``: the name's bytes as stored.
    - ``file_size``, ``compress_size``: as recorded; ``compress_size`` includes the 12-byte
      cipher header of an encrypted entry.
    - ``CRC``: the recorded CRC-32 of the decoded bytes.
    - ``date_time``: (year, month, day, hour, minute, second) of the DOS time, local time.
    - ``method``: 0 stored, 1 block-sorting, 2 deflate (not ZIP's method numbers, which
      zipfile's ``compress_type`` holds); another value for a method this library does not know.
    - ``attributes``: the DOS attribute bits (ALZ records no Unix mode; ZipInfo's
      ``external_attr`` has no equivalent).
    - ``encrypted``: the entry is encrypted with the traditional ZIP cipher.
    """

    __slots__ = ("filename", "raw_name", "file_size", "compress_size", "CRC", "method",
                 "attributes", "date_time", "encrypted", "_directory", "_index")

    def __init__(self, index: int, row: tuple) -> None:
        (self.filename, self.raw_name, self.file_size, self.compress_size, self.CRC,
         self.method, self.attributes, dos_time, self._directory, self.encrypted) = row
        self.date_time = _dos_date_time(dos_time)
        self._index = index

    def is_dir(self) -> bool:
        """True for a folder entry (its directory attribute is set)."""
        return self._directory

    def __repr__(self) -> str:
        return (f"<ArchiveInfo filename={self.filename!r} method={self.method} "
                f"file_size={self.file_size} compress_size={self.compress_size}"
                f"{' encrypted' if self.encrypted else ''}>")


def _password_bytes(password: Union[str, bytes, None]) -> Optional[bytes]:
    if password is None:
        return None
    if isinstance(password, str):
        password = password.encode("utf-8")
    elif not isinstance(password, (bytes, bytearray)):
        raise TypeError("password must be str, bytes or None")
    if b"\0" in password:
        raise ValueError("a password cannot hold a NUL byte")
    return bytes(password)


def _is_file_object(value: object) -> bool:
    return hasattr(value, "read") and hasattr(value, "seek")


class Archive:
    """An ALZ archive opened for reading, shaped like zipfile.ZipFile in mode ``"r"``.

    ``file`` is one of:

    - a path (``str``, ``bytes`` or ``os.PathLike``) to the archive's first volume; the later
      volumes of a split set (``NAME.a00``, ``NAME.a01``, ...) are found beside it as quill
      finds them;
    - a seekable binary file object (read with ``seek`` and ``readinto``, or ``read``; it is
      not closed, and its position is not kept);
    - a list of paths or file objects: the volumes of a split set in order.

    ``password`` (str or bytes) opens encrypted entries; ``setpassword()`` changes it.
    ``charset`` names the charset the entry names are stored in: ``None`` for CP949 (what
    nearly every ALZ archive uses), ``"raw"``, or a name the system knows such as
    ``"UTF-8"``. ``threads`` bounds the threads the library starts for the archive (block-
    sorting entries decode on that many, random access reads ahead on one); ``None`` is one
    per core the process may run on, ``0`` none at all. ``cache_size`` is the memory in bytes that random access keeps
    decoded pieces in (``None``: 64 MiB).

    An archive whose records end early (damage, or a later volume missing, after some
    entries) raises DamagedArchiveError or MissingVolumeError unless ``partial`` is true;
    then it opens with the entries before the damage, and ``complete`` is False and
    ``warning`` says why.

    Decoding releases the GIL, so separate archives decode in parallel threads. One Archive
    may be used from several threads: its calls take turns, and members opened with ``open()``
    read side by side.
    """

    def __init__(self, file: Source, password: Union[str, bytes, None] = None,
                 charset: Optional[str] = None, *, threads: Optional[int] = None,
                 cache_size: Optional[int] = None, partial: bool = False) -> None:
        self._owned: List[BinaryIO] = []
        self._handle = None
        self.filename: Optional[str] = None
        if threads is not None and threads < 0:
            raise ValueError("threads must be 0 or more")
        if cache_size is not None and cache_size < 0:
            raise ValueError("cache_size must be 0 or more")
        options = dict(password=_password_bytes(password), charset=charset, threads=threads,
                       cache_size=cache_size)
        try:
            if isinstance(file, (list, tuple)):
                if not file:
                    raise ValueError("a split set needs at least one volume")
                volumes = [self._volume(v) for v in file]
                self.filename = self._name_of(file[0])
                self._handle = _c.Archive(files=volumes, **options)
            elif _is_file_object(file):
                self.filename = self._name_of(file)
                self._handle = _c.Archive(files=[file], **options)
            else:
                self.filename = os.fsdecode(os.fspath(file))  # type: ignore[arg-type]
                self._handle = _c.Archive(path=os.fsencode(file), **options)  # type: ignore
        except BaseException:
            self._close_owned()
            raise
        self._status = self._handle.status()
        self.warning: str = self._handle.open_text if self._handle.open_result else ""
        if self._handle.open_result == _c.QM_WARN_PARTIAL and not partial:
            error = self._partial_error()
            self.close()
            raise error
        self._infos = [ArchiveInfo(i, row) for i, row in enumerate(self._handle.entries())]
        self._by_name = {info.filename: info for info in self._infos}

    def _volume(self, value: Volume) -> object:
        if _is_file_object(value):
            return value
        opened = io.open(os.fspath(value), "rb", buffering=0)  # type: ignore[arg-type]
        self._owned.append(opened)
        return opened

    @staticmethod
    def _name_of(value: object) -> Optional[str]:
        if _is_file_object(value):
            name = getattr(value, "name", None)
            return name if isinstance(name, str) else None
        return os.fsdecode(os.fspath(value))  # type: ignore[arg-type]

    def _partial_error(self) -> _errors.Error:
        missing = self._status["missing_volume"]
        if missing and self._status["data_ended_early"]:
            return _errors.MissingVolumeError(_c.QM_WARN_PARTIAL, self.warning, "", missing)
        return _errors.DamagedArchiveError(_c.QM_WARN_PARTIAL, self.warning)

    # ---- what opening found ------------------------------------------------------------

    @property
    def complete(self) -> bool:
        """False when the walk of the records ended early (only with ``partial=True``)."""
        return bool(self._status["complete"])

    @property
    def volume_count(self) -> int:
        """How many volumes were opened."""
        return int(self._status["volume_count"])

    @property
    def charset(self) -> str:
        """The charset the names were read in."""
        return str(self._status["charset"])

    @property
    def check_reports(self) -> List[str]:
        """The reader's reports of internal checks that failed on this archive's records
        ("torvex assert at file:NAME line:N"), which quill prints; kept here instead."""
        return list(self._checked().reports())

    # ---- listing -------------------------------------------------------------------------

    def infolist(self) -> List[ArchiveInfo]:
        """Every entry in archive order, folders included."""
        self._checked()
        return list(self._infos)

    def namelist(self) -> List[str]:
        """Every entry's name in archive order."""
        self._checked()
        return [info.filename for info in self._infos]

    def getinfo(self, name: str) -> ArchiveInfo:
        """The entry of that name (the last one, where names repeat); KeyError if none."""
        self._checked()
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"there is no item named {name!r} in the archive") from None

    def _info(self, member: Union[str, ArchiveInfo]) -> ArchiveInfo:
        if isinstance(member, ArchiveInfo):
            self._checked()
            if not (0 <= member._index < len(self._infos)
                    and self._infos[member._index] is member):
                raise ValueError(f"{member!r} is not an entry of this archive")
            return member
        return self.getinfo(member)

    # ---- reading -------------------------------------------------------------------------

    def read(self, member: Union[str, ArchiveInfo]) -> bytes:
        """The entry's bytes, decoded and checked against its CRC-32 and recorded size.

        Raises ChecksumError, DamagedArchiveError, PasswordRequiredError, WrongPasswordError,
        MissingVolumeError and the like; no bytes are returned unless the whole entry is
        sound. Block-sorting entries decode on up to ``threads`` threads."""
        info = self._info(member)
        with self._errors(info):
            return self._checked().read(info._index, info.file_size)

    def open(self, member: Union[str, ArchiveInfo], mode: str = "r") -> ArchiveMember:
        """A read-only, seekable binary file object over the entry (io.BufferedIOBase).

        Reads go through the library's random access: a seek far into a large entry decodes
        only what it must (where blocks begin and what decoded stay known), not everything
        from the start. Only a read that reaches the end checks the CRC-32 and size of the
        whole entry, and raises ChecksumError when they fail; a read that reaches damage
        raises there, and no read returns bytes that did not decode. A wrong or missing
        password raises here, not on the first read."""
        if mode != "r":
            raise ValueError('an ALZ archive opens members for reading only (mode "r")')
        info = self._info(member)
        with self._errors(info):
            reader = self._checked().open(info._index)
        return ArchiveMember(reader, info, lambda: self._errors(info))

    def test(self) -> List[Tuple[str, str]]:
        """Decodes every file entry and checks it; returns ``(name, reason)`` for each that
        fails, in archive order (an empty list when all are sound). The reason is the
        library's words ("invalid crc", "the entry is encrypted and no password was given",
        ...). zipfile's ``testzip()`` gives only the first bad name."""
        failed = []
        handle = self._checked()
        for info in self._infos:
            if info.is_dir():
                continue
            try:
                with self._errors(info):
                    handle.extract(info._index, None)
            except _errors.Error as error:
                failed.append((info.filename, error.text))
        return failed

    def setpassword(self, pwd: Union[str, bytes, None]) -> None:
        """The password for encrypted entries from now on (str or bytes; None clears it).
        A str is tried in the archive's charset first, then as UTF-8; bytes are tried as
        they are too. Members already open keep the password they were opened with."""
        self._checked().set_password(_password_bytes(pwd))

    # ---- extraction ----------------------------------------------------------------------

    def extract(self, member: Union[str, ArchiveInfo],
                path: Optional[StrPath] = None) -> Optional[str]:
        """Writes the entry under ``path`` (default: the current folder) at the path quill
        would give it, and returns that path, or None when nothing of the name is usable.

        The name is cleaned by the library as quill cleans it: no root, drive letter or
        ``..`` part survives (they are dropped, not resolved), so nothing lands outside
        ``path``; on Windows, names Windows reads as devices or streams are renamed. Nothing
        is written through a symbolic link: a folder on the way that is a link raises
        OSError. The file is written under a temporary name and given its own only when the
        entry decoded and checked, so a failing entry leaves no file behind; an existing file
        of that name is replaced, as zipfile does. The modification time is the entry's."""
        info = self._info(member)
        with self._errors(info):
            return _extract.extract_one(self._checked(), info, path)

    def extractall(self, path: Optional[StrPath] = None,
                   members: Optional[Sequence[Union[str, ArchiveInfo]]] = None) -> List[str]:
        """Extracts every entry (or ``members``) as ``extract()`` does and returns the paths
        written, in archive order. The first entry that fails raises; what was written
        before stays."""
        infos = self._infos if members is None else [self._info(m) for m in members]
        handle = self._checked()
        written = []
        for info in infos:
            with self._errors(info):
                result = _extract.extract_one(handle, info, path)
            if result is not None:
                written.append(result)
        return written

    # ---- life cycle ----------------------------------------------------------------------

    def close(self) -> None:
        """Closes the archive. Members still open are closed with it: their later reads
        raise ValueError. Calling it again does nothing."""
        if self._handle is not None:
            self._handle.close()
        self._close_owned()

    def _close_owned(self) -> None:
        owned, self._owned = self._owned, []
        for file in owned:
            file.close()

    @property
    def closed(self) -> bool:
        return self._handle is None or self._handle.closed

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __iter__(self) -> Iterator[ArchiveInfo]:
        return iter(self.infolist())

    def __len__(self) -> int:
        return len(self._infos)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self._infos)} entries"
        return f"<quillmark.Archive filename={self.filename!r} {state}>"

    def _checked(self):
        if self.closed:
            raise ValueError("the archive is closed")
        return self._handle

    def _errors(self, info: Optional[ArchiveInfo] = None) -> "_ErrorContext":
        return _ErrorContext(self, info)


class _ErrorContext:
    """Names a missing volume as the cause where it is one: when a later volume is missing
    and the data ended early, the last entry listed is the one whose data ran past the end,
    whatever the decoder made of the missing part."""

    def __init__(self, archive: Archive, info: Optional[ArchiveInfo] = None) -> None:
        self._archive = archive
        self._info = info

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: object, error: Optional[BaseException], trace: object) -> bool:
        archive, status = self._archive, self._archive._status
        if (isinstance(error, _errors.DamagedArchiveError)
                and not isinstance(error, _errors.MissingVolumeError)
                and status["missing_volume"] and status["data_ended_early"]
                and self._info is not None and self._info is archive._infos[-1]):
            raise _errors.MissingVolumeError(error.code, error.text, error.name,
                                             status["missing_volume"]) from error
        return False


def open(file: Source, password: Union[str, bytes, None] = None,
         charset: Optional[str] = None, *, threads: Optional[int] = None,
         cache_size: Optional[int] = None, partial: bool = False) -> Archive:
    """Opens an ALZ archive for reading: ``Archive(file, password, charset, ...)``."""
    return Archive(file, password, charset, threads=threads, cache_size=cache_size,
                   partial=partial)
