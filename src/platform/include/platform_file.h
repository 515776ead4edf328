// The one door to the operating system's files. The reader needs very little of it: open an
// existing file for reading, learn its size, read at an absolute offset, close. Its reads are
// positional (PlatformReadAt), so threads may share a handle; the plain read and the seek serve
// callers that walk a file from front to back, such as the host stand-in's file service.
// Everything above src/platform/ reads archives in these terms. Within src/ only the files of
// src/platform/ call the operating system's own interfaces: these two (platform_file_posix.cpp,
// platform_file_win32.cpp), the name lookup and open-failure reason beside them, the DOS time
// conversion and the large memory blocks.
#pragma once

#include <cstdint>

// A native handle wide enough for both a POSIX descriptor and a Win32 HANDLE.
using PlatformHandle = std::intptr_t;
constexpr PlatformHandle PLATFORM_NO_HANDLE = -1;

enum class PlatformReadResult {
    OK,           // the call succeeded; the count may be short at the end of the file
    END_OF_FILE,  // the call failed because the file pointer stood at or past the end
    FAILED,       // any other failure
};

// Opens an existing file for reading, letting other readers in (writers are refused where the
// OS can tell), with a hint that it will be read sequentially. Returns PLATFORM_NO_HANDLE on
// failure.
PlatformHandle PlatformOpenRead(const char* path);

// The file's size in bytes, 0 if it cannot be learnt.
std::uint64_t PlatformFileSize(PlatformHandle handle);

// Reads up to count bytes at the file pointer into buffer. *delivered receives the number of
// bytes that arrived, which is below count only at the end of the file or on failure.
PlatformReadResult PlatformRead(PlatformHandle handle, void* buffer, std::uint32_t count,
                                std::uint32_t* delivered);

// Reads up to count bytes at an absolute offset, whatever the file pointer says, so several
// threads may read one handle at once. It may move the file pointer (Win32 does); positional
// callers never use it. A short count means the file ended (at or past the end it is OK with
// nothing delivered, on every OS) or, with FAILED, that the OS failed.
PlatformReadResult PlatformReadAt(PlatformHandle handle, std::uint64_t offset, void* buffer,
                                  std::uint32_t count, std::uint32_t* delivered);

// Moves the file pointer to an absolute offset from the start. Returns false on failure.
bool PlatformSeek(PlatformHandle handle, std::uint64_t offset);

void PlatformClose(PlatformHandle handle);

#ifndef _WIN32
// Lets the process open as many files as the system allows it (the soft limit raised to the
// hard one): a set of up to 1000 volumes is kept open whole, and the default soft limit, 1024
// on many systems, leaves too little room beside it. For tools: a plugin must not change the
// limits of the host's process.
void PlatformAllowAllOpenFiles();
#endif

#ifdef _WIN32
#include <string>

// From now on the names given to this door and to platform_file_lookup.h are UTF-8 and reach
// Windows through its wide calls in the \\?\ form, so they may be longer than MAX_PATH.
// Until then they are in the ANSI code page, as the host hands them over. For tools: the
// plugin never calls it, so its DLL imports none of the wide calls.
void PlatformUseUtf8Names();

// The full path of a UTF-8 name in the \\?\ form (\\?\UNC\ for a share): no length limit,
// and no part of it is read as a device. Empty when the name is no valid UTF-8.
std::wstring PlatformWidePath(const std::string& utf8);
#endif
