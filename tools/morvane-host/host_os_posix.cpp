// POSIX side of the host stand-in: iconv for the code pages, dlopen for the plugin, and
// extraction through directory descriptors opened without following links, so that a link
// planted in the folder cannot redirect a write.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host_os.h"
#if defined(__i386__)
#include "host_pe_module.h"
#endif

namespace {

// Converts with iconv; bytes iconv cannot convert become U+FFFD ('?' in 8-bit forms) so a
// damaged name still shows.
std::string Convert(const char* to, const char* from, const char* data, std::size_t length,
                    const char* replacement, std::size_t replacementLength, std::size_t step,
                    bool* lossless) {
    if (lossless != nullptr) *lossless = true;
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (lossless != nullptr) *lossless = false;
        return out;
    }
    char* in = const_cast<char*>(data);
    std::size_t inLeft = length;
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (lossless != nullptr) *lossless = false;
            out.append(replacement, replacementLength);
            const std::size_t skip = inLeft < step ? inLeft : step;
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

std::u16string BytesToUtf16(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return out;
}

std::string Utf16ToBytes(const char16_t* text, std::size_t length) {
    std::string bytes(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return bytes;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    return BytesToUtf16(
        Convert("UTF-16LE", "UTF-8", text.data(), text.size(), "\xFD\xFF", 2, 1, nullptr));
}

std::string PathOf(const std::u16string& path) {
    return HostUtf16ToUtf8(path);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Walks down count components from root, creating what is missing. A component that exists
// as a link (or anything but a directory) stops the walk.
int OpenDirectories(const std::u16string& root, const std::vector<std::u16string>& path,
                    std::size_t count) {
    Descriptor dir(open(PathOf(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = PathOf(path[i]);
        if (mkdirat(dir.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        const int next =
            openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        dir.Reset(next);
    }
    return dir.Release();
}

}  // namespace

bool HostCreateFolder(const std::u16string& root) {
    return mkdir(PathOf(root).c_str(), 0777) == 0 || errno == EEXIST;
}

std::u16string HostCp949ToUtf16(const char* text, std::size_t length) {
    return BytesToUtf16(Convert("UTF-16LE", "CP949", text, length, "\xFD\xFF", 2, 1, nullptr));
}

bool HostUtf16ToNative(const char16_t* text, std::size_t length, std::string* out) {
    const std::string bytes = Utf16ToBytes(text, length);
    bool lossless = true;
    *out = Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), "?", 1, 2, &lossless);
    return lossless;
}

std::string HostUtf16ToUtf8(const std::u16string& text) {
    std::string out;
    HostUtf16ToNative(text.data(), text.size(), &out);
    return out;
}

std::vector<std::u16string> HostArguments(int argc, char** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8ToUtf16(argv[i]));
    return arguments;
}

std::u16string HostDefaultPluginPath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        dir.assign(self, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return Utf8ToUtf16(dir + "/quillmark.so");
}

void* HostLoadInfoExport(const std::u16string& path, bool wide, std::string* error) {
#if defined(__i386__)
    // The 32-bit build also loads the Windows DLL itself, and finds its exports by ordinal as
    // the host does.
    if (HostPeFile(PathOf(path))) {
        static HostPeModule dll;
        if (!HostPeLoad(PathOf(path), &dll, error)) return nullptr;
        void* function = HostPeExport(dll, wide ? 2 : 1);
        if (function == nullptr)
            *error = wide ? "no export with ordinal 2" : "no export with ordinal 1";
        return function;
    }
#endif
    void* module = dlopen(PathOf(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    const char* name = wide ? "MorvanePluginGetInfoW" : "MorvanePluginGetInfoA";
    void* function = dlsym(module, name);
    if (function == nullptr) *error = std::string("no export ") + name;
    return function;  // the module stays loaded for the life of the process, as in the host
}

bool HostMakeDirectories(const std::u16string& root, const std::vector<std::u16string>& path) {
    const int fd = OpenDirectories(root, path, path.size());
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool HostWriteFile(const std::u16string& root, const std::vector<std::u16string>& path,
                   const std::uint8_t* data, std::size_t size) {
    if (path.empty()) return false;
    Descriptor dir(OpenDirectories(root, path, path.size() - 1));
    if (dir.Get() < 0) return false;
    // A fresh file under a name of its own, never the one already there (that might be a
    // hard link to a file outside the folder), renamed into place only once every byte is
    // written: a write that fails leaves nothing behind and spoils nothing.
    static unsigned counter = 0;
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, ".morvane-host-%ld-%u.tmp",
                  static_cast<long>(getpid()), counter++);
    Descriptor file(
        openat(dir.Get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0) return false;
    bool written = true;
    std::size_t done = 0;
    while (written && done < size) {
        const ssize_t n = write(file.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = close(file.Release()) == 0 && written;
    // rename replaces a link standing under the name, never what it points to.
    if (written && renameat(dir.Get(), temporary, dir.Get(), PathOf(path.back()).c_str()) == 0) {
        return true;
    }
    unlinkat(dir.Get(), temporary, 0);
    return false;
}

std::uint8_t* HostZeroPages(std::size_t size) {
    // MAP_NORESERVE: the claim is the archive's word, so it must not be refused for swap the
    // entry will never use.
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
}

void HostFreePages(std::uint8_t* pages, std::size_t size) {
    if (pages != nullptr) munmap(pages, size);
}
