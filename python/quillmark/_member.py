"""ArchiveMember: one entry as a read-only, seekable binary file, over the library's reader."""
from __future__ import annotations

import io
from typing import TYPE_CHECKING, Any, Callable, ContextManager, Optional

if TYPE_CHECKING:
    from ._archive import ArchiveInfo

# What readline() asks the reader for at a time.
_LINE_STEP = 8192


class ArchiveMember(io.BufferedIOBase):
    """An entry opened with ``Archive.open()``: ``read``, ``read1``, ``readinto``,
    ``readline`` and line iteration, ``seek`` from all three origins, ``tell``.

    Every read asks the library's random access for the bytes at the current position, so a
    seek costs nothing and a read far into the entry decodes only what it must. The end of
    the entry is its recorded size (``info.file_size``); a read that reaches it checks the
    whole entry's CRC-32 and size and raises ChecksumError when they fail, as does every read
    after it. A read that meets damage raises DamagedArchiveError there; the bytes before the
    damage can be read. Reads release the GIL, and one member may be read from several
    threads (each read is positioned by ``tell()`` at its start, so give each thread a
    member of its own if they must not share a position).
    """

    def __init__(self, reader: Any, info: "ArchiveInfo",
                 errors: Callable[[], ContextManager[None]]) -> None:
        super().__init__()
        self._reader = reader
        self._errors = errors
        self._position = 0
        self.info = info
        self.name = info.filename
        self.mode = "rb"

    @property
    def size(self) -> int:
        """The entry's recorded size."""
        return self.info.file_size

    def readable(self) -> bool:
        self._check_open()
        return True

    def seekable(self) -> bool:
        self._check_open()
        return True

    def writable(self) -> bool:
        self._check_open()
        return False

    def tell(self) -> int:
        self._check_open()
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to ``offset`` from the start (SEEK_SET), the current position (SEEK_CUR) or
        the end (SEEK_END); a position past the end is allowed and reads nothing."""
        self._check_open()
        if whence == io.SEEK_SET:
            base = 0
        elif whence == io.SEEK_CUR:
            base = self._position
        elif whence == io.SEEK_END:
            base = self.size
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        position = base + offset
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        self._position = position
        return position

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to ``size`` bytes from the current position (all that is left for -1 or None);
        ``b""`` at or past the end."""
        # No check of its own that the member is open: the reader refuses once closed, and
        # this is the call that random reads pay for many times over.
        at = self._position
        try:
            if size is None or size < 0:
                data = self._reader.read_all(at, max(self.size - at, 0))
            else:
                data = self._reader.pread(at, min(size, max(self.size - at, 0)))
        except BaseException:
            with self._errors():
                raise
        self._position = at + len(data)
        return data

    def read1(self, size: int = -1) -> bytes:
        return self.read(size)

    def readinto(self, buffer: Any) -> int:
        """Reads into a writable buffer; returns the count (0 at the end)."""
        view = memoryview(buffer).cast("B")
        at = self._position
        left = max(self.size - at, 0)
        try:
            count = self._reader.preadinto(view[:left] if len(view) > left else view, at)
        except BaseException:
            with self._errors():
                raise
        self._position = at + count
        return count

    def readinto1(self, buffer: Any) -> int:
        return self.readinto(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """One line, with its b"\\n", or up to ``size`` bytes of it."""
        self._check_open()
        limit = -1 if size is None else size
        pieces = []
        taken = 0
        while limit < 0 or taken < limit:
            at = self._position
            want = _LINE_STEP if limit < 0 else min(_LINE_STEP, limit - taken)
            with self._errors():
                chunk = self._reader.pread(at, min(want, max(self.size - at, 0)))
            if not chunk:
                break
            end = chunk.find(b"\n")
            if end >= 0:
                chunk = chunk[:end + 1]
            pieces.append(chunk)
            taken += len(chunk)
            self._position = at + len(chunk)
            if end >= 0:
                break
        return b"".join(pieces)

    def peek(self, size: int = 0) -> bytes:
        """Bytes from the current position without moving it."""
        self._check_open()
        at = self._position
        with self._errors():
            return self._reader.pread(at, min(max(size, _LINE_STEP), max(self.size - at, 0)))

    def close(self) -> None:
        if not super().closed:
            self._reader.close()
        super().close()

    def flush(self) -> None:
        # Nothing to write; only this member's own close makes it fail, not the archive's.
        if super().closed:
            raise ValueError("I/O operation on closed file.")

    @property
    def closed(self) -> bool:  # type: ignore[override]
        return super().closed or self._reader.closed

    def _check_open(self) -> None:
        # close() closes the reader first, so a closed reader is all there is to ask.
        if self._reader.closed:
            raise ValueError("I/O operation on closed file.")

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<quillmark.ArchiveMember name={self.name!r}{state}>"
