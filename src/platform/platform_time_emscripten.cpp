// DOS stamps, read as the local time of whoever made the archive, in the browser's own zone.
// emscripten's time_t has 32 bits, which ends in 2038 while DOS stamps reach 2107, so the zone
// comes from the browser's Date, whose milliseconds are a double and reach far past either.
#include <emscripten.h>

#include "platform_time.h"

namespace {

// Seconds since the Unix epoch of the local time given, or NaN when Date refuses it.
EM_JS(double, LocalToUnixSeconds, (int year, int month, int day, int hour, int minute, int second),
      { return new Date(year, month - 1, day, hour, minute, second).getTime() / 1000; });

// Windows measures February as 29 days in every year: it takes 29 February of a common year
// as 1 March, as Date does, and refuses the 30th. Other months have their own length.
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
    // The fields the Win32 conversion refuses; Date would carry a 31st of April into May.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || seconds > 58) {
        return false;
    }
    if (day > DaysAllowed(month)) return false;
    const double utc = LocalToUnixSeconds(year, month, day, hour, minute, seconds);
    // A local time of 1980 or later is never before the epoch, whatever the zone.
    if (!(utc >= 0)) return false;
    *fileTime = FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(utc) * FILETIME_TICKS_PER_SECOND;
    return true;
}
