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

bool OpenStream(const std::string& path, int* fd, std::string* error) {
    if (path == "-") {
        *fd = STDIN_FILENO;
        return true;
    }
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
