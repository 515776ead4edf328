// KERNEL32 as the plugin DLL finds it in the 32-bit host stand-in: stdcall stand-ins over
// POSIX. File names arrive in the host's 8-bit form, which on this host is UTF-8, and so is
// the ANSI code page. DOS times convert through the platform layer, so the DLL and the native
// plugin module agree to the second in every zone.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "host_pe_stand_ins.h"
#include "platform_time.h"

namespace {

#define WINAPI __attribute__((stdcall))

using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using HANDLE = void*;
using WCHAR = std::uint16_t;

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;
constexpr unsigned CP_KOREAN = 949;
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

DWORD lastError = NO_ERROR;

// ---- handles: files and the runtime's semaphores ----------------------------------------

struct Object {
    enum Kind { FILE, SEMAPHORE } kind;
    int fd;
    long count;
};

Object* AsObject(HANDLE handle, Object::Kind kind) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<Object*>(handle);
    return object->kind == kind ? object : nullptr;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    auto* object = static_cast<Object*>(handle);
    if (object->kind == Object::FILE) close(object->fd);
    delete object;
    return 1;
}

HANDLE WINAPI CreateFileA(const char* name, DWORD, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (disposition != OPEN_EXISTING) {  // the plugin only ever reads
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // Without blocking, so that a FIFO is refused below instead of waiting for a writer.
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // Windows opens no directory without backup semantics; the plugin reads nothing but disk
    // files, so every other special file is refused as well.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    lastError = NO_ERROR;
    return new Object{Object::FILE, fd, 0};
}

DWORD WINAPI GetFileSize(HANDLE handle, DWORD* high) {
    Object* file = AsObject(handle, Object::FILE);
    struct stat info;
    if (file == nullptr || fstat(file->fd, &info) != 0) {
        lastError = ERROR_INVALID_HANDLE;
        return 0xFFFFFFFFu;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
    lastError = NO_ERROR;  // a low half of all ones is a size, not a failure
    return static_cast<DWORD>(size);
}

// The 32-bit OVERLAPPED record: two words for the system, then the offset of a positional read.
struct Overlapped {
    std::uint32_t internal, internalHigh, offset, offsetHigh;
    void* event;
};
static_assert(sizeof(void*) != 4 || sizeof(Overlapped) == 20, "OVERLAPPED is 20 bytes");

BOOL WINAPI ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* countRead, Overlapped* at) {
    Object* file = AsObject(handle, Object::FILE);
    if (countRead != nullptr) *countRead = 0;
    if (file == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    // On a handle opened for synchronous reads an OVERLAPPED names where the read starts, and
    // the file pointer ends after what was read, as Windows leaves it.
    if (at != nullptr) {
        const std::uint64_t offset = static_cast<std::uint64_t>(at->offsetHigh) << 32 | at->offset;
        if (lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            lastError = ERROR_INVALID_PARAMETER;
            return 0;
        }
    }
    DWORD total = 0;
    while (total < count) {
        const ssize_t got = read(file->fd, static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            lastError = ERROR_ACCESS_DENIED;
            if (countRead != nullptr) *countRead = total;
            return 0;
        }
        if (got == 0) break;  // synchronous reads at the end succeed with what there was
        total += static_cast<DWORD>(got);
    }
    if (countRead != nullptr) *countRead = total;
    // ...but a positional read that starts at or past the end fails with its own code.
    if (at != nullptr && total == 0 && count > 0) {
        lastError = ERROR_HANDLE_EOF;
        return 0;
    }
    return 1;
}

DWORD WINAPI SetFilePointer(HANDLE handle, std::int32_t low, std::int32_t* high, DWORD method) {
    Object* file = AsObject(handle, Object::FILE);
    if (file == nullptr || method > 2) {
        lastError = file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    // Without the high word, the low one is a signed 32-bit distance.
    const std::int64_t distance =
        high != nullptr ? static_cast<std::int64_t>(
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high)) << 32 |
                              static_cast<std::uint32_t>(low))
                        : low;
    static const int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t now = lseek(file->fd, static_cast<off_t>(distance), WHENCE[method]);
    if (now < 0) {
        lastError = errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    if (high != nullptr) *high = static_cast<std::int32_t>(static_cast<std::uint64_t>(now) >> 32);
    lastError = NO_ERROR;  // a low half of all ones is a position, not a failure
    return static_cast<DWORD>(now);
}

HANDLE WINAPI CreateSemaphoreW(void*, std::int32_t initial, std::int32_t, const WCHAR*) {
    return new Object{Object::SEMAPHORE, -1, initial};
}

BOOL WINAPI ReleaseSemaphore(HANDLE handle, std::int32_t count, std::int32_t* previous) {
    Object* semaphore = AsObject(handle, Object::SEMAPHORE);
    if (semaphore == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (previous != nullptr) *previous = static_cast<std::int32_t>(semaphore->count);
    semaphore->count += count;
    return 1;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Object* semaphore = AsObject(handle, Object::SEMAPHORE);
    if (semaphore != nullptr && semaphore->count > 0) {
        --semaphore->count;
        return WAIT_OBJECT_0;
    }
    // With one thread, nobody could ever release it.
    if (milliseconds == INFINITE) {
        std::fprintf(stderr, "morvane-host: the DLL waits forever on %p\n", handle);
        std::abort();
    }
    return WAIT_TIMEOUT;
}

// ---- the rest of KERNEL32 -----------------------------------------------------------------

DWORD WINAPI GetLastError() {
    return lastError;
}

void WINAPI SetLastError(DWORD error) {
    lastError = error;
}

struct FileTime {
    DWORD low;
    DWORD high;
};

// The zone's offset now, in FILETIME ticks east of UTC: what Windows applies to any date.
std::int64_t CurrentBias() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) *
           static_cast<std::int64_t>(FILETIME_TICKS_PER_SECOND);
}

// The pair below composes to the platform layer's conversion: the local FILETIME handed out
// here is the UTC instant moved by the same bias that LocalFileTimeToFileTime takes off.
BOOL WINAPI DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time, FileTime* local) {
    std::uint64_t utc = 0;
    if (!PlatformDosTimeToUtc(date, time, &utc)) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const std::uint64_t ticks = utc + static_cast<std::uint64_t>(CurrentBias());
    local->low = static_cast<DWORD>(ticks);
    local->high = static_cast<DWORD>(ticks >> 32);
    return 1;
}

BOOL WINAPI LocalFileTimeToFileTime(const FileTime* local, FileTime* utc) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(local->high) << 32 | local->low) -
                                static_cast<std::uint64_t>(CurrentBias());
    utc->low = static_cast<DWORD>(ticks);
    utc->high = static_cast<DWORD>(ticks >> 32);
    return 1;
}

const char* CodeSet(unsigned codePage) {
    if (codePage == CP_ACP || codePage == CP_UTF8) return "UTF-8";
    if (codePage == CP_KOREAN) return "CP949";
    return nullptr;
}

// Converts with iconv into out; false when the text does not convert whole.
bool Convert(const char* to, const char* from, const char* text, std::size_t length,
             std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->assign(length * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    char* at = &(*out)[0];
    std::size_t inLeft = length;
    std::size_t outLeft = out->size();
    const bool whole = iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out->resize(out->size() - outLeft);
    return whole;
}

// Both conversions follow Windows: a length of -1 takes the terminator along, a capacity of 0
// asks for the count, and a text that does not fit is an error.
std::int32_t WINAPI MultiByteToWideChar(unsigned codePage, DWORD, const char* source,
                                        std::int32_t sourceLength, WCHAR* destination,
                                        std::int32_t capacity) {
    const char* set = CodeSet(codePage);
    if (set == nullptr || source == nullptr || capacity < 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const std::size_t length =
        sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
    std::string bytes;
    if (!Convert("UTF-16LE", set, source, length, &bytes)) {
        lastError = ERROR_NO_UNICODE_TRANSLATION;
        return 0;
    }
    const std::size_t count = bytes.size() / 2;
    if (capacity == 0) return static_cast<std::int32_t>(count);
    if (count > static_cast<std::size_t>(capacity)) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(destination, bytes.data(), bytes.size());
    return static_cast<std::int32_t>(count);
}

std::int32_t WINAPI WideCharToMultiByte(unsigned codePage, DWORD, const WCHAR* source,
                                        std::int32_t sourceLength, char* destination,
                                        std::int32_t capacity, const char*, BOOL* usedDefault) {
    const char* set = CodeSet(codePage);
    if (set == nullptr || source == nullptr || capacity < 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::size_t length = 0;
    if (sourceLength >= 0) {
        length = static_cast<std::size_t>(sourceLength);
    } else {
        while (source[length] != 0)
            ++length;
        ++length;
    }
    std::string bytes;
    if (usedDefault != nullptr) *usedDefault = 0;
    if (!Convert(set, "UTF-16LE", reinterpret_cast<const char*>(source), length * 2, &bytes)) {
        lastError = ERROR_NO_UNICODE_TRANSLATION;
        return 0;
    }
    if (capacity == 0) return static_cast<std::int32_t>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(capacity)) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(destination, bytes.data(), bytes.size());
    return static_cast<std::int32_t>(bytes.size());
}

BOOL WINAPI IsDBCSLeadByteEx(unsigned codePage, std::uint8_t byte) {
    return codePage == CP_KOREAN && byte >= 0x81 && byte <= 0xFE;
}

// Critical sections guard nothing with one thread; their record stays the caller's.
void WINAPI CriticalSectionStandIn(void*) {}

DWORD WINAPI GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}

void WINAPI Sleep(DWORD milliseconds) {
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

constexpr DWORD TLS_SLOTS = 64;
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
void* tlsValues[TLS_SLOTS];
bool tlsUsed[TLS_SLOTS];

DWORD WINAPI TlsAlloc() {
    for (DWORD i = 0; i < TLS_SLOTS; ++i) {
        if (!tlsUsed[i]) {
            tlsUsed[i] = true;
            tlsValues[i] = nullptr;
            return i;
        }
    }
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
    if (index >= TLS_SLOTS || !tlsUsed[index]) return 0;
    tlsUsed[index] = false;
    return 1;
}

void* WINAPI TlsGetValue(DWORD index) {
    lastError = NO_ERROR;
    return index < TLS_SLOTS ? tlsValues[index] : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, void* value) {
    if (index >= TLS_SLOTS || !tlsUsed[index]) return 0;
    tlsValues[index] = value;
    return 1;
}

// The runtime looks for optional helper DLLs and falls back to its own copies when none
// loads: this host loads no other module.
HANDLE WINAPI GetModuleHandleStandIn(const void*) {
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

HANDLE WINAPI LoadLibraryStandIn(const void*) {
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

BOOL WINAPI FreeLibrary(HANDLE) {
    return 1;
}

void* WINAPI GetProcAddress(HANDLE, const char*) {
    lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

// The image is mapped writable and executable throughout (see host_pe_module.cpp), which is
// what these report to the runtime's start-up code that patches it.
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

struct MemoryInformation {
    void* baseAddress;
    void* allocationBase;
    DWORD allocationProtect;
    DWORD regionSize;
    DWORD state;
    DWORD protect;
    DWORD type;
};

DWORD WINAPI VirtualQuery(const void* address, MemoryInformation* info, DWORD length) {
    if (length < sizeof(MemoryInformation)) return 0;
    const auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{0xFFF};
    info->baseAddress = reinterpret_cast<void*>(page);
    info->allocationBase = reinterpret_cast<void*>(page);
    info->allocationProtect = PAGE_EXECUTE_READWRITE;
    info->regionSize = 0x1000;
    info->state = 0x1000;  // committed
    info->protect = PAGE_EXECUTE_READWRITE;
    info->type = 0x1000000;  // image
    return sizeof(MemoryInformation);
}

BOOL WINAPI VirtualProtect(void*, DWORD, DWORD, DWORD* oldProtect) {
    if (oldProtect != nullptr) *oldProtect = PAGE_EXECUTE_READWRITE;
    return 1;
}

const HostPeStandIn STAND_INS[] = {
    {"CloseHandle", HostPeAddress(CloseHandle)},
    {"CreateFileA", HostPeAddress(CreateFileA)},
    {"CreateSemaphoreW", HostPeAddress(CreateSemaphoreW)},
    {"DeleteCriticalSection", HostPeAddress(CriticalSectionStandIn)},
    {"DosDateTimeToFileTime", HostPeAddress(DosDateTimeToFileTime)},
    {"EnterCriticalSection", HostPeAddress(CriticalSectionStandIn)},
    {"FreeLibrary", HostPeAddress(FreeLibrary)},
    {"GetCurrentThreadId", HostPeAddress(GetCurrentThreadId)},
    {"GetFileSize", HostPeAddress(GetFileSize)},
    {"GetLastError", HostPeAddress(GetLastError)},
    {"GetModuleHandleA", HostPeAddress(GetModuleHandleStandIn)},
    {"GetModuleHandleW", HostPeAddress(GetModuleHandleStandIn)},
    {"GetProcAddress", HostPeAddress(GetProcAddress)},
    {"InitializeCriticalSection", HostPeAddress(CriticalSectionStandIn)},
    {"IsDBCSLeadByteEx", HostPeAddress(IsDBCSLeadByteEx)},
    {"LeaveCriticalSection", HostPeAddress(CriticalSectionStandIn)},
    {"LoadLibraryA", HostPeAddress(LoadLibraryStandIn)},
    {"LoadLibraryW", HostPeAddress(LoadLibraryStandIn)},
    {"LocalFileTimeToFileTime", HostPeAddress(LocalFileTimeToFileTime)},
    {"MultiByteToWideChar", HostPeAddress(MultiByteToWideChar)},
    {"ReadFile", HostPeAddress(ReadFile)},
    {"ReleaseSemaphore", HostPeAddress(ReleaseSemaphore)},
    {"SetFilePointer", HostPeAddress(SetFilePointer)},
    {"SetLastError", HostPeAddress(SetLastError)},
    {"Sleep", HostPeAddress(Sleep)},
    {"TlsAlloc", HostPeAddress(TlsAlloc)},
    {"TlsFree", HostPeAddress(TlsFree)},
    {"TlsGetValue", HostPeAddress(TlsGetValue)},
    {"TlsSetValue", HostPeAddress(TlsSetValue)},
    {"VirtualProtect", HostPeAddress(VirtualProtect)},
    {"VirtualQuery", HostPeAddress(VirtualQuery)},
    {"WaitForSingleObject", HostPeAddress(WaitForSingleObject)},
    {"WideCharToMultiByte", HostPeAddress(WideCharToMultiByte)},
};

}  // namespace

const HostPeStandIns HOST_PE_KERNEL32 = {"kernel32.dll", std::begin(STAND_INS),
                                         std::end(STAND_INS)};
