// POSIX side of the file door: descriptors opened close-on-exec, so a volume never leaks into
// a child process of the host or of a tool.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_file.h"

// A 32-bit off_t would refuse volumes of 2 GiB and more and cut seeks to 32 bits; the build
// asks for _FILE_OFFSET_BITS=64 everywhere.
static_assert(sizeof(off_t) == 8, "volumes need 64-bit file offsets");

PlatformHandle PlatformOpenRead(const char* path) {
    // Opened without blocking: a plain open of a FIFO waits for a writer, so the check below
    // would never be reached. The flag means nothing to a regular file; it is cleared anyway.
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PLATFORM_NO_HANDLE;
    struct stat info;
    // Only regular files are volumes: a directory, a FIFO or a device would block or fail
    // later in surprising ways.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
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

// read() and pread() may return less than asked for reasons other than the end of the file
// (signals, pipes); keep going so a short count means what it means on Win32: the file ended.
// `readSome(out, n, done)` reads up to n bytes after the `done` already delivered.
namespace {

template <typename ReadSome>
PlatformReadResult ReadAll(ReadSome readSome, void* buffer, std::uint32_t count,
                           std::uint32_t* delivered) {
    std::uint32_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < count) {
        const ssize_t got = readSome(out + total, count - total, total);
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

}  // namespace

PlatformReadResult PlatformRead(PlatformHandle handle, void* buffer, std::uint32_t count,
                                std::uint32_t* delivered) {
    const int fd = static_cast<int>(handle);
    return ReadAll(
        [fd](unsigned char* out, std::uint32_t n, std::uint32_t) { return read(fd, out, n); },
        buffer, count, delivered);
}

PlatformReadResult PlatformReadAt(PlatformHandle handle, std::uint64_t offset, void* buffer,
                                  std::uint32_t count, std::uint32_t* delivered) {
    // An offset the OS's file offsets cannot hold lies past the end of any file it can open.
    constexpr std::uint64_t MAX_OFFSET = static_cast<std::uint64_t>(INT64_MAX);
    const int fd = static_cast<int>(handle);
    return ReadAll(
        [fd, offset](unsigned char* out, std::uint32_t n, std::uint32_t done) -> ssize_t {
            if (offset > MAX_OFFSET || offset + done > MAX_OFFSET) return 0;
            return pread(fd, out, n, static_cast<off_t>(offset + done));
        },
        buffer, count, delivered);
}

bool PlatformSeek(PlatformHandle handle, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void PlatformClose(PlatformHandle handle) {
    if (handle != PLATFORM_NO_HANDLE) close(static_cast<int>(handle));
}

void PlatformAllowAllOpenFiles() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // where it is refused, the old limit stands
}
