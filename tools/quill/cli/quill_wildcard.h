// NAME patterns where the C library has no fnmatch (Windows): the shell's wildcards over
// UTF-8 names, character by character. '*' matches any run, '/' included, as fnmatch does
// without flags; '?' one character; "[...]" one of a set, with ranges and '!' or '^' to negate;
// '\' takes the next character as it is. A '[' without its ']' is an ordinary character.
#pragma once

#include <string>

bool MatchWildcard(const std::string& pattern, const std::string& name);

// Whether `name` matches the NAME pattern as the system's own shell tools match: fnmatch on
// POSIX systems, MatchWildcard on Windows (system/quill_match_*.cpp).
bool MatchesName(const std::string& pattern, const std::string& name);
