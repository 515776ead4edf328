// Passwords in CP949 where the system's converter reads CP949 but cannot write it.
#pragma once

#include <string>

// Whether `charset` is a name of CP949 (Unified Hangul Code): "CP949", "UHC", "MSCP949",
// "windows-949", in any case, with or without '-' and '_'.
bool NamesCp949(const std::string& charset);

// `utf8` as CP949 bytes, into *out; false (and *out empty) when it is not well-formed UTF-8 or
// holds a character CP949 lacks. The same bytes as a converter that writes CP949 gives.
bool Cp949FromUtf8(const std::string& utf8, std::string* out);
