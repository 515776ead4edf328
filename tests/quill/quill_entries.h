// Entries for quill's end-to-end tests, shared by the Linux and the Windows suites.
#pragma once

#include <cstdint>
#include <string>

#include "mkalz.h"

inline mkalz::Entry File(const std::string& name, const std::string& content,
                         std::uint8_t method = 0) {
    return mkalz::TextEntry(name, content, method);
}

inline mkalz::Entry Folder(const std::string& name) {
    mkalz::Entry entry;
    entry.name = name;
    entry.attributes = 0x10;
    return entry;
}

inline std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}
