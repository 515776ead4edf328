/*
 * Converts between UTF-8 and UTF-16 and turns UTF-8 file names into absolute extended-length
 * paths. Both conversions call the system twice, first to measure and then to fill a string of
 * that size. The path builder runs on the converted name, and an empty string is the failure
 * result throughout.
 */
#include "quill_wide_text_win32.h"

#include <windows.h>

std::wstring Utf16FromUtf8(const std::string& text) {
    // The system call rejects a length of zero, so empty text is answered without it.
    const int count = text.empty() ? 0
                                   : MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                         static_cast<int>(text.size()), nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
    return wide;
}

std::string Utf8FromUtf16(const std::wstring& text) {
    const int count =
        text.empty() ? 0
                     : WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string utf8(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], count,
                        nullptr, nullptr);
    return utf8;
}

std::wstring FullWidePath(const std::string& utf8) {
    const std::wstring name = Utf16FromUtf8(utf8);
    if (name.empty()) return name;
    if (name.compare(0, 4, L"\\\\?\\") == 0) return name;
    // The \\?\ form takes a path as it is, so "." and "..", '/' and the current folder are
    // resolved first.
    const DWORD room = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (room == 0) return std::wstring();
    std::wstring full(room, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), room, &full[0], nullptr);
    // With enough room the result leaves out the terminator and is below room; a larger one means
    // the path grew between the calls.
    if (length == 0 || length >= room) return std::wstring();
    full.resize(length);
    if (full.compare(0, 4, L"\\\\.\\") == 0) return full;  // a device path stays one
    // \\server\share\a becomes \\?\UNC\server\share\a, the prefix replacing the two leading
    // backslashes.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
