// Win32 side of the file door, with the calls the host's own file code uses.
#include <windows.h>

#include "platform_file.h"
#include "platform_names_win32.h"

PlatformHandle (*platformWideOpen)(const char* path) = nullptr;

PlatformHandle PlatformOpenRead(const char* path) {
    if (platformWideOpen != nullptr) return platformWideOpen(path);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PLATFORM_NO_HANDLE;
    return reinterpret_cast<PlatformHandle>(h);
}

std::uint64_t PlatformFileSize(PlatformHandle handle) {
    DWORD high = 0;
    DWORD low = GetFileSize(reinterpret_cast<HANDLE>(handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

PlatformReadResult PlatformRead(PlatformHandle handle, void* buffer, std::uint32_t count,
                                std::uint32_t* delivered) {
    DWORD got = 0;
    BOOL ok = ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, &got, nullptr);
    *delivered = got;
    if (ok) return PlatformReadResult::OK;
    return GetLastError() == ERROR_HANDLE_EOF ? PlatformReadResult::END_OF_FILE
                                              : PlatformReadResult::FAILED;
}

PlatformReadResult PlatformReadAt(PlatformHandle handle, std::uint64_t offset, void* buffer,
                                  std::uint32_t count, std::uint32_t* delivered) {
    // On a handle opened for synchronous reads the offset in OVERLAPPED makes the read
    // positional; it also moves the file pointer, which positional callers never use.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const BOOL ok = ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, &got, &at);
    *delivered = got;
    if (ok) return PlatformReadResult::OK;
    // Positional reads at the end fail with this code where a plain read succeeds with
    // nothing; both mean the same, and callers see one form.
    return GetLastError() == ERROR_HANDLE_EOF ? PlatformReadResult::OK : PlatformReadResult::FAILED;
}

bool PlatformSeek(PlatformHandle handle, std::uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(handle),
                               static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

void PlatformClose(PlatformHandle handle) {
    if (handle != PLATFORM_NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(handle));
}
