#include <dirent.h>

#include <cstring>

#include "platform_file_lookup.h"

namespace {

// Only ASCII letters fold: the locale's rules would make the match depend on the user's
// settings, and the names in question differ in ASCII letters only.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

bool PlatformFindIgnoringCase(const char* path, std::string* found) {
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash != nullptr ? std::string(path, slash + 1) : std::string();
    const char* base = slash != nullptr ? slash + 1 : path;
    if (*base == '\0') return false;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    std::string best;
    bool any = false;
    while (const dirent* item = readdir(dir)) {
        if (!SameIgnoringAsciiCase(item->d_name, base)) continue;
        if (!any || std::strcmp(item->d_name, best.c_str()) < 0) best = item->d_name;
        any = true;
    }
    closedir(dir);
    if (!any) return false;
    *found = folder + best;
    return true;
}
