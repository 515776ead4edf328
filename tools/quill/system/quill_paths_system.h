// How the system's file system compares names (quill_paths_*.cpp).
#pragma once

#include <string>

// The key of `path` under Windows' rules, given `asciiKey`, its ASCII letters in upper case:
// on Windows also every other letter the file system folds; elsewhere asciiKey itself.
std::string SystemFoldedKey(const std::string& path, const std::string& asciiKey);
