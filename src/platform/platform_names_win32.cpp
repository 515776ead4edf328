// UTF-8 names for tools, through the wide calls. A file of its own so the plugin DLL, which
// never asks for it, links none of it and imports nothing more.
#include <windows.h>

#include <string>

#include "platform_file.h"
#include "platform_names_win32.h"

namespace {

PlatformHandle OpenWide(const char* path) {
    const std::wstring wide = PlatformWidePath(path);
    if (wide.empty()) return PLATFORM_NO_HANDLE;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PLATFORM_NO_HANDLE;
    return reinterpret_cast<PlatformHandle>(h);
}

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return L"";
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return L"";
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        &wide[0], length);
    return wide;
}

}  // namespace

void PlatformUseUtf8Names() {
    platformWideOpen = OpenWide;
}

std::wstring PlatformWidePath(const std::string& utf8) {
    const std::wstring name = Widen(utf8);
    if (name.empty()) return L"";
    if (name.rfind(L"\\\\?\\", 0) == 0) return name;
    // The full path resolves "." and "..", turns '/' into '\' and puts the current folder in
    // front: the \\?\ form takes the path as it is, so it must be whole and clean first.
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return L"";
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
    if (size == 0 || size >= full.size()) return L"";
    full.resize(size);
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device path stays one
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
