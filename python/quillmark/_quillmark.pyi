# The compiled half of quillmark (quillmark_python.cpp), a thin layer over quillmark.h. Its
# names are private to the package; the API is quillmark's.
from typing import Any, Callable, List, Optional, Sequence, Tuple

def version() -> str: ...
def error_text(result: int) -> str: ...
def clean_path(name: str, rules: int) -> Tuple[str, int]: ...

QM_OK: int
QM_WARN_PARTIAL: int
QM_ERR_ARGUMENT: int
QM_ERR_MEMORY: int
QM_ERR_OPEN: int
QM_ERR_NOT_ALZ: int
QM_ERR_DAMAGED: int
QM_ERR_READ: int
QM_ERR_DATA: int
QM_ERR_CRC: int
QM_ERR_SIZE: int
QM_ERR_METHOD: int
QM_ERR_NO_PASSWORD: int
QM_ERR_WRONG_PASSWORD: int
QM_ERR_ABORTED: int
QM_ERR_CHARSET: int
QM_ERR_INTERNAL: int
QM_PATH_POSIX: int
QM_PATH_WINDOWS: int
QM_PATH_JUNK_FOLDERS: int
QM_PATH_STRIPPED_ROOT: int
QM_PATH_STRIPPED_DRIVE: int
QM_PATH_STRIPPED_PARENT: int
QM_PATH_RENAMED_DEVICE: int
QM_PATH_RENAMED_CHARACTER: int
QM_PATH_RENAMED_TRAILING: int
QM_PATH_DIRECTORY: int

class Reader:
    closed: bool
    def pread(self, offset: int, length: int) -> bytes: ...
    def preadinto(self, buffer: Any, offset: int) -> int: ...
    def read_all(self, offset: int, expected: int) -> bytes: ...
    def close(self) -> None: ...

class Archive:
    open_result: int
    open_text: str
    closed: bool
    def __init__(self, path: Optional[bytes] = ..., files: Optional[Sequence[Any]] = ...,
                 password: Optional[bytes] = ..., charset: Optional[str] = ...,
                 threads: Optional[int] = ..., cache_size: Optional[int] = ...) -> None: ...
    def status(self) -> dict: ...
    def entries(self) -> List[tuple]: ...
    def read(self, index: int, expected: int) -> bytes: ...
    def extract(self, index: int, write: Optional[Callable[[memoryview], Any]]) -> None: ...
    def open(self, index: int) -> Reader: ...
    def set_password(self, password: Optional[bytes]) -> None: ...
    def set_threads(self, threads: int) -> None: ...
    def reports(self) -> List[str]: ...
    def close(self) -> None: ...
