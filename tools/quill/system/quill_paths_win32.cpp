// Names on Windows: devices, streams and reserved characters are renamed, and the file system
// folds case.
#include <windows.h>

#include <algorithm>

#include "quill_paths.h"
#include "quill_paths_system.h"
#include "quill_wide_text_win32.h"

const NameRules HOST_NAME_RULES = NameRules::WINDOWS;

std::string SystemFoldedKey(const std::string& path, const std::string& asciiKey) {
    // Past ASCII the file system folds case as well ("\xC3\x84" and "\xC3\xA4", Ä and ä, are
    // one file), by the system's file-system casing rather than a language's. Upper case, as
    // the file system compares, so that a letter whose upper form is ASCII meets it.
    const bool ascii = std::all_of(path.begin(), path.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return asciiKey;
    std::wstring wide = Utf16FromUtf8(path);
    const int length = static_cast<int>(wide.size());
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, &wide[0], length) !=
        length) {
        return asciiKey;
    }
    return Utf8FromUtf16(wide);
}
