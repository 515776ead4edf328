// MS-DOS date and time stamps, read as local time, to UTC in Windows FILETIME units
// (100-nanosecond ticks since 1601-01-01). The POSIX side reads local time in the process's
// time zone and refuses the same invalid fields the Win32 conversion refuses.
#pragma once

#include <cstdint>

// Returns false, leaving *fileTime untouched, when the date or time fields are invalid.
bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime);
