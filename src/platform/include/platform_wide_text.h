// Windows speaks UTF-16 where everything of ours speaks UTF-8: names, paths, the console. These
// two are the one place where the two meet, for every Windows file above the door.
#pragma once

#include <string>

// UTF-8 and UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring WidenUtf8(const std::string& text);
std::string NarrowToUtf8(const std::wstring& text);
