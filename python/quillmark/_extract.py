"""Writing entries to disk, with quill's path safety.

The name is cleaned by the library (qm_clean_path, the call quill makes), so the path has no
root, drive or ".." part. The folders on the way are then walked one at a time through open
folder handles that refuse symbolic links, so a link planted in the target (or by an earlier
entry) cannot carry a file elsewhere. The file is written under a temporary name beside its
own and renamed over it only once the entry decoded and checked.
"""
from __future__ import annotations

import errno
import itertools
import os
import time
from typing import Any, Optional, Tuple

from . import _quillmark as _c

_RULES = _c.QM_PATH_WINDOWS if os.name == "nt" else _c.QM_PATH_POSIX
_counter = itertools.count()
# Where the system has them, folders are walked by handle; elsewhere (Windows) by path.
_BY_HANDLE = os.open in os.supports_dir_fd and os.replace in os.supports_dir_fd
_FOLDER_FLAGS = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0)
_FILE_FLAGS = (os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
               | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0))


def _local_time(date_time: Tuple[int, ...]) -> Optional[float]:
    try:
        return time.mktime(tuple(date_time) + (0, 0, -1))  # type: ignore[arg-type]
    except (OverflowError, ValueError):
        return None  # a DOS time no calendar has (month 0, ...): the file keeps "now"


def _not_followed(shown: str) -> OSError:
    return OSError(errno.ELOOP, f"'{shown}' is a symbolic link; not followed", shown)


def _walk_by_handle(root: str, folders: list) -> int:
    folder = os.open(root, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    shown = root
    try:
        for part in folders:
            shown = os.path.join(shown, part)
            try:
                os.mkdir(part, dir_fd=folder)
            except FileExistsError:
                pass
            try:
                child = os.open(part, _FOLDER_FLAGS, dir_fd=folder)
            except OSError as error:
                # Linux answers a link under O_DIRECTORY | O_NOFOLLOW with ENOTDIR, others
                # with ELOOP.
                if error.errno in (errno.ELOOP, errno.ENOTDIR) and os.path.islink(shown):
                    raise _not_followed(shown) from None
                raise
            os.close(folder)
            folder = child
        return folder
    except BaseException:
        os.close(folder)
        raise


def _walk_by_path(root: str, folders: list) -> str:
    here = root
    for part in folders:
        here = os.path.join(here, part)
        if os.path.islink(here):
            raise _not_followed(here)
        os.makedirs(here, exist_ok=True)
    return here


def extract_one(handle: Any, info: Any, path: Any) -> Optional[str]:
    """Writes one entry below `path`; the path written, or None when the name leaves
    nothing usable (only "..", "/" and the like)."""
    cleaned, _changes = _c.clean_path(info.filename, _RULES)
    if not cleaned:
        return None
    root = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
    os.makedirs(root, exist_ok=True)
    parts = cleaned.split("/")
    target = os.path.join(root, *parts)
    folders, leaf = (parts, None) if info.is_dir() else (parts[:-1], parts[-1])
    mtime = _local_time(info.date_time)

    if not _BY_HANDLE:
        here = _walk_by_path(root, folders)
        if leaf is not None:
            _write(handle, info, here, leaf, None, mtime)
        return target
    folder = _walk_by_handle(root, folders)
    try:
        if leaf is not None:
            _write(handle, info, None, leaf, folder, mtime)
    finally:
        os.close(folder)
    return target


def _write(handle: Any, info: Any, here: Optional[str], leaf: str, folder: Optional[int],
           mtime: Optional[float]) -> None:
    def at(name: str) -> str:
        return name if here is None else os.path.join(here, name)

    for _ in range(100):
        temporary = f".quillmark-{os.getpid()}-{next(_counter)}.tmp"
        try:
            fd = os.open(at(temporary), _FILE_FLAGS, 0o666, dir_fd=folder)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(errno.EEXIST, "no temporary name is free", at(leaf))
    try:
        with os.fdopen(fd, "wb") as output:
            handle.extract(info._index, output.write)
            output.flush()
            if mtime is not None and os.utime in os.supports_fd:
                os.utime(output.fileno(), (mtime, mtime))
        if mtime is not None and os.utime not in os.supports_fd:
            os.utime(at(temporary), (mtime, mtime))
        # A link standing at the final name is replaced, never followed.
        os.replace(at(temporary), at(leaf), src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        try:
            os.unlink(at(temporary), dir_fd=folder)
        except OSError:
            pass
        raise
