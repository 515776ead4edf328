#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quill_stream_system.h"

bool NamesAStream(const std::string& path) {
    if (path == "-") return true;
    struct stat info;
    // stat, not open: opening a FIFO to look at it would wait for a writer.
    if (stat(path.c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

namespace {

// The descriptor a name such as /dev/stdin or /dev/fd/63 (what <(...) gives) stands for, or
// -1. Opening such a name again would open the pipe behind it anew, and wait for a writer
// that may have written everything and gone.
int DescriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return STDIN_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
        int fd = 0;
        for (std::size_t i = length; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || fd > 100000) return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
    }
    return -1;
}

}  // namespace

bool OpenStream(const std::string& path, int* fd, std::string* error) {
    *fd = path == "-" ? STDIN_FILENO : DescriptorNamed(path);
    if (*fd >= 0 && isatty(*fd)) {
        // What is typed there is no archive, and quill would wait for it without a word.
        *error = "it is a terminal; pipe the archive in (cat a.alz | quill l -)";
        return false;
    }
    if (*fd >= 0) return true;
    // A FIFO opens once a writer comes, which is what its reader is there for.
    do {
        *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (*fd < 0 && errno == EINTR);
    if (*fd >= 0) return true;
    *error = std::strerror(errno);
    return false;
}

std::int64_t ReadStream(int fd, void* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = read(fd, buffer, length);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}
