// POSIX side of the file door: descriptors opened close-on-exec, so a volume never leaks into
// a child process of the host or of a tool.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_file.h"

// A 32-bit off_t would refuse volumes of 2 GiB and more and cut seeks to 32 bits; the build
// asks for _FILE_OFFSET_BITS=64 everywhere.
static_assert(sizeof(off_t) == 8, "volumes need 64-bit file offsets");

PlatformHandle PlatformOpenRead(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PLATFORM_NO_HANDLE;
    struct stat info;
    // Only regular files are volumes: a directory or a FIFO would block or fail later in
    // surprising ways.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return PLATFORM_NO_HANDLE;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

std::uint64_t PlatformFileSize(PlatformHandle handle) {
    struct stat info;
    if (fstat(static_cast<int>(handle), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

PlatformReadResult PlatformRead(PlatformHandle handle, void* buffer, std::uint32_t count,
                                std::uint32_t* delivered) {
    // read() may return less than asked for reasons other than the end of the file (signals,
    // pipes); keep going so a short count means what it means on Win32: the file ended.
    std::uint32_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < count) {
        ssize_t got = read(static_cast<int>(handle), out + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            *delivered = total;
            return PlatformReadResult::FAILED;
        }
        if (got == 0) break;
        total += static_cast<std::uint32_t>(got);
    }
    *delivered = total;
    return PlatformReadResult::OK;
}

bool PlatformSeek(PlatformHandle handle, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void PlatformClose(PlatformHandle handle) {
    if (handle != PLATFORM_NO_HANDLE) close(static_cast<int>(handle));
}
