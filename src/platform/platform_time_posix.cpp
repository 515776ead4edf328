// DOS stamps carry no zone: they are the local time of whoever wrote the archive, and the
// host reads them as its own local time. mktime does exactly that in the process's zone.
#include <ctime>

#include "platform_dos_fields.h"
#include "platform_time.h"

// DOS stamps reach 2107; a 32-bit time_t ends in 2038 (the build asks for _TIME_BITS=64).
static_assert(sizeof(std::time_t) == 8, "DOS stamps need a 64-bit time_t");

bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime) {
    DosFields f;
    if (!SplitDosStamp(dosDate, dosTime, &f)) return false;
    std::tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_isdst = -1;
    const std::time_t utc = std::mktime(&local);
    // -1 is also an instant (1969-12-31 23:59:59 UTC), but no DOS stamp can reach it.
    if (utc == static_cast<std::time_t>(-1)) return false;
    *fileTime = FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(utc) * FILETIME_TICKS_PER_SECOND;
    return true;
}
