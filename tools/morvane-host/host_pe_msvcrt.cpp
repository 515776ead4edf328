// msvcrt as the plugin DLL finds it in the 32-bit host stand-in: cdecl functions of the C
// library, with its data objects. The DLL is driven from the one thread that loaded it, so
// the runtime's locks have nothing to exclude.
#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host_pe_imports.h"
#include "host_pe_stand_ins.h"

namespace {

// msvcrt's FILE is 32 bytes on 32-bit Windows; the DLL only ever names the three standard
// streams, by their place in _iob.
struct MsvcrtFile {
    std::uint8_t opaque[32];
};
MsvcrtFile msvcrtIob[3];
int msvcrtMbCurMax = 1;  // the "C" locale: one byte per character

std::FILE* dllStandardOutput = nullptr;  // null: the process's own

std::FILE* HostStream(void* stream) {
    if (stream == &msvcrtIob[0]) return stdin;
    if (stream == &msvcrtIob[1]) return dllStandardOutput != nullptr ? dllStandardOutput : stdout;
    if (stream == &msvcrtIob[2]) return stderr;
    return nullptr;
}

int MsvcrtFflush(void* stream) {
    if (stream == nullptr) return std::fflush(nullptr);
    std::FILE* host = HostStream(stream);
    return host == nullptr ? EOF : std::fflush(host);
}

int MsvcrtFputc(int c, void* stream) {
    std::FILE* host = HostStream(stream);
    return host == nullptr ? EOF : std::fputc(c, host);
}

int MsvcrtFputs(const char* text, void* stream) {
    std::FILE* host = HostStream(stream);
    return host == nullptr ? EOF : std::fputs(text, host);
}

std::size_t MsvcrtFwrite(const void* data, std::size_t size, std::size_t count, void* stream) {
    std::FILE* host = HostStream(stream);
    return host == nullptr ? 0 : std::fwrite(data, size, count, host);
}

// On 32-bit x86 both C libraries pass a va_list as a plain pointer to the arguments.
int MsvcrtVfprintf(void* stream, const char* format, va_list arguments) {
    std::FILE* host = HostStream(stream);
    return host == nullptr ? -1 : std::vfprintf(host, format, arguments);
}

int* MsvcrtErrno() {
    return &errno;
}

[[noreturn]] void MsvcrtAmsgExit(int code) {
    std::fprintf(stderr, "morvane-host: the DLL's runtime stopped (message %d)\n", code);
    _exit(255);
}

void MsvcrtInitterm(void (**begin)(), void (**end)()) {
    for (; begin < end; ++begin)
        if (*begin != nullptr) (*begin)();
}

void MsvcrtLock(int) {}

// msvcrt numbers its categories differently; the DLL only ever asks for "C".
const char* MsvcrtSetlocale(int, const char* locale) {
    if (locale == nullptr || locale[0] == 0 || std::strcmp(locale, "C") == 0) return "C";
    return nullptr;
}

struct MsvcrtLconv {
    const char* text[10];
    char numbers[8];
};
MsvcrtLconv msvcrtLconv = {
    {".", "", "", "", "", "", "", "", "", ""},
    {CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX}};

MsvcrtLconv* MsvcrtLocaleconv() {
    return &msvcrtLconv;
}

// Windows' wide characters are 16 bits, the C library's 32.
std::size_t MsvcrtWcslen(const std::uint16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

int MsvcrtRead(int fd, void* buffer, unsigned count) {
    return static_cast<int>(read(fd, buffer, count));
}

int MsvcrtClose(int fd) {
    return close(fd);
}

const HostPeStandIn STAND_INS[] = {
    {"__mb_cur_max", &msvcrtMbCurMax},
    {"_amsg_exit", HostPeAddress(MsvcrtAmsgExit)},
    {"_close", HostPeAddress(MsvcrtClose)},
    {"_errno", HostPeAddress(MsvcrtErrno)},
    {"_initterm", HostPeAddress(MsvcrtInitterm)},
    {"_iob", msvcrtIob},
    {"_lock", HostPeAddress(MsvcrtLock)},
    {"_read", HostPeAddress(MsvcrtRead)},
    {"_unlock", HostPeAddress(MsvcrtLock)},
    {"abort", HostPeAddress(std::abort)},
    {"atoi", HostPeAddress(std::atoi)},
    {"calloc", HostPeAddress(std::calloc)},
    {"exit", HostPeAddress(std::exit)},
    {"fflush", HostPeAddress(MsvcrtFflush)},
    {"fputc", HostPeAddress(MsvcrtFputc)},
    {"fputs", HostPeAddress(MsvcrtFputs)},
    {"free", HostPeAddress(std::free)},
    {"fwrite", HostPeAddress(MsvcrtFwrite)},
    {"localeconv", HostPeAddress(MsvcrtLocaleconv)},
    {"malloc", HostPeAddress(std::malloc)},
    {"memchr",
     HostPeAddress(static_cast<const void* (*)(const void*, int, std::size_t)>(std::memchr))},
    {"memcmp", HostPeAddress(std::memcmp)},
    {"memcpy", HostPeAddress(std::memcpy)},
    {"memmove", HostPeAddress(std::memmove)},
    {"memset", HostPeAddress(std::memset)},
    {"realloc", HostPeAddress(std::realloc)},
    {"setlocale", HostPeAddress(MsvcrtSetlocale)},
    {"strchr", HostPeAddress(static_cast<const char* (*)(const char*, int)>(std::strchr))},
    {"strcmp", HostPeAddress(std::strcmp)},
    {"strerror", HostPeAddress(std::strerror)},
    {"strlen", HostPeAddress(std::strlen)},
    {"strncmp", HostPeAddress(std::strncmp)},
    {"strncpy", HostPeAddress(std::strncpy)},
    {"vfprintf", HostPeAddress(MsvcrtVfprintf)},
    {"wcslen", HostPeAddress(MsvcrtWcslen)},
};

}  // namespace

void HostPeSetStandardOutput(std::FILE* stream) {
    dllStandardOutput = stream;
}

const HostPeStandIns HOST_PE_MSVCRT = {"msvcrt.dll", std::begin(STAND_INS), std::end(STAND_INS)};
