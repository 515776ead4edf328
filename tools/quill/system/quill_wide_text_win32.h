// Windows speaks UTF-16 where quill speaks UTF-8: its command line, environment, console and
// file names. These are where the two meet, for quill's own Windows files.
#pragma once

#include <string>

// UTF-8 and UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring Utf16FromUtf8(const std::string& text);
std::string Utf8FromUtf16(const std::wstring& text);

// The full path of a UTF-8 name in the \\?\ form (\\?\UNC\ for a share), so that it may be
// longer than MAX_PATH and no part of it is read as a device. Empty when the name is no UTF-8.
std::wstring FullWidePath(const std::string& utf8);
