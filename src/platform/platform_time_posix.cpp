// DOS stamps carry no zone: they are the local time of whoever wrote the archive, and the
// host reads them as its own local time. mktime does exactly that in the process's zone.
#include <ctime>

#include "platform_time.h"

// DOS stamps reach 2107; a 32-bit time_t ends in 2038 (the build asks for _TIME_BITS=64).
static_assert(sizeof(std::time_t) == 8, "DOS stamps need a 64-bit time_t");

namespace {

// Windows measures February as 29 days in every year: it takes 29 February of a common year
// as 1 March, as mktime does, and refuses the 30th. Other months have their own length.
int DaysAllowed(int month) {
    static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return DAYS[month - 1];
}
}  // namespace

bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime) {
    const int day = dosDate & 0x1F;
    const int month = (dosDate >> 5) & 0x0F;
    const int year = 1980 + (dosDate >> 9);
    const int seconds = (dosTime & 0x1F) * 2;
    const int minute = (dosTime >> 5) & 0x3F;
    const int hour = dosTime >> 11;
    // The fields the Win32 conversion refuses. mktime would quietly carry a 31st of April
    // into May; Windows refuses such a day, and so does this side.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || seconds > 58) {
        return false;
    }
    if (day > DaysAllowed(month)) return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = seconds;
    local.tm_isdst = -1;
    const std::time_t utc = std::mktime(&local);
    // -1 is also an instant (1969-12-31 23:59:59 UTC), but no DOS stamp can reach it.
    if (utc == static_cast<std::time_t>(-1)) return false;
    *fileTime = FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(utc) * FILETIME_TICKS_PER_SECOND;
    return true;
}
