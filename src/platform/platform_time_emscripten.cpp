// DOS stamps, read as the local time of whoever made the archive, in the browser's own zone.
// emscripten's time_t has 32 bits, which ends in 2038 while DOS stamps reach 2107, so the zone
// comes from the browser's Date, whose milliseconds are a double and reach far past either.
#include <emscripten.h>

#include "platform_dos_fields.h"
#include "platform_time.h"

namespace {

// Seconds since the Unix epoch of the local time given.
EM_JS(double, LocalToUnixSeconds, (int year, int month, int day, int hour, int minute, int second),
      { return new Date(year, month - 1, day, hour, minute, second).getTime() / 1000; });

}  // namespace

bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime) {
    DosFields f;
    if (!SplitDosStamp(dosDate, dosTime, &f)) return false;
    const double utc = LocalToUnixSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
    // A local time of 1980 or later is never before the epoch, whatever the zone; NaN fails too.
    if (!(utc >= 0)) return false;
    *fileTime = FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(utc) * FILETIME_TICKS_PER_SECOND;
    return true;
}
