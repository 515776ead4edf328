#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string PlatformOpenFailureReason(const char* path) {
    // stat first: opening a FIFO to learn why it is refused would wait for a writer.
    struct stat info;
    if (stat(path, &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(info.st_mode)) return "Not a regular file";
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "";
}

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
