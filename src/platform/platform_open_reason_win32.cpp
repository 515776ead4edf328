// A file of its own so that the plugin DLL, which links the volume set's case lookup but never
// explains a failed open, does not import FormatMessageA and GetFileAttributesA: the host
// module's import list stays what the host expects.
#include <windows.h>

#include <string>

#include "platform_file.h"
#include "platform_file_lookup.h"
#include "platform_names_win32.h"

std::string PlatformOpenFailureReason(const char* path) {
    if (platformWideOpen != nullptr) {
        // Names are UTF-8: the same questions through the wide calls.
        const std::wstring wide = PlatformWidePath(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return "Is a directory";
        }
        const PlatformHandle h = platformWideOpen(path);
        if (h != PLATFORM_NO_HANDLE) {
            PlatformClose(h);
            return "";
        }
    } else {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return "Is a directory";
        }
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return "";
        }
    }
    const DWORD error = GetLastError();
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}
