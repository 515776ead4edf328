// MS-DOS date and time stamps, read as local time, to UTC in Windows FILETIME units
// (100-nanosecond ticks since 1601-01-01). The POSIX side reads local time in the process's
// time zone and refuses the same invalid fields the Win32 conversion refuses.
#pragma once

#include <cstdint>

// FILETIME ticks per second, and the ticks from 1601-01-01 to the Unix epoch 1970-01-01.
constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10000000ull;
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 11644473600ull * FILETIME_TICKS_PER_SECOND;

// Returns false, leaving *fileTime untouched, when the date or time fields are invalid.
bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime);
