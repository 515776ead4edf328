"""The exceptions, one class per kind of failure a caller handles differently.

Every one carries the library's result value (``code``) and its words (``text``), and the
entry's name where one entry failed (``name``). A password never appears in any of them.
"""
from __future__ import annotations

from . import _quillmark as _c


class Error(Exception):
    """Anything libquillmark reports. ``code`` is its result value (a negative QM_ERR_
    number), ``text`` its words, ``name`` the entry's name or ``""``."""

    def __init__(self, code: int, text: str, name: str = "") -> None:
        super().__init__(f"{name}: {text}" if name else text)
        self.code = code
        self.text = text
        self.name = name


class NotAnArchiveError(Error):
    """The file is not an ALZ archive (or is a later volume of a set: open the .alz)."""


class DamagedArchiveError(Error):
    """The archive's records or an entry's data are damaged, or a volume ends early."""


class MissingVolumeError(DamagedArchiveError):
    """A later volume of a split set is missing, and the data goes on beyond the last one
    found. ``volume`` names the one that was looked for."""

    def __init__(self, code: int, text: str, name: str = "", volume: str = "") -> None:
        super().__init__(code, text, name)
        self.volume = volume


class ChecksumError(DamagedArchiveError):
    """An entry decoded, but to bytes that fail its CRC-32 or to another length than it
    records (``code`` says which: QM_ERR_CRC or QM_ERR_SIZE)."""


class PasswordError(Error):
    """An encrypted entry and no password (``code`` QM_ERR_NO_PASSWORD), or one that does
    not open it (QM_ERR_WRONG_PASSWORD)."""


class PasswordRequiredError(PasswordError):
    """The entry is encrypted and no password was given."""


class WrongPasswordError(PasswordError):
    """The password does not open the entry."""


class UnsupportedMethodError(Error, NotImplementedError):
    """The entry uses a compression method this library does not know."""


class CharsetError(Error, LookupError):
    """The charset given for the names is not known on this system."""


class OpenError(Error, OSError):
    """The archive's first volume could not be opened; ``text`` has the system's reason."""


_CLASSES = {
    _c.QM_ERR_OPEN: OpenError,
    _c.QM_ERR_NOT_ALZ: NotAnArchiveError,
    _c.QM_ERR_DAMAGED: DamagedArchiveError,
    _c.QM_ERR_READ: DamagedArchiveError,
    _c.QM_ERR_DATA: DamagedArchiveError,
    _c.QM_ERR_CRC: ChecksumError,
    _c.QM_ERR_SIZE: ChecksumError,
    _c.QM_ERR_METHOD: UnsupportedMethodError,
    _c.QM_ERR_NO_PASSWORD: PasswordRequiredError,
    _c.QM_ERR_WRONG_PASSWORD: WrongPasswordError,
    _c.QM_ERR_CHARSET: CharsetError,
}


def _from_result(code: int, text: str, name: str) -> BaseException:
    """The exception for a failed call (the compiled half raises what this returns)."""
    if code == _c.QM_ERR_MEMORY:
        return MemoryError(text)
    return _CLASSES.get(code, Error)(code, text, name)
