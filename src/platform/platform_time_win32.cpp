// Win32 side of the DOS time conversion: the system's own two steps, DOS fields to a local
// FILETIME and local to UTC with the zone's current bias, exactly as the host's own code does.
#include <windows.h>

#include "platform_time.h"

bool PlatformDosTimeToUtc(std::uint16_t dosDate, std::uint16_t dosTime, std::uint64_t* fileTime) {
    FILETIME local;
    FILETIME utc;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return false;
    if (!LocalFileTimeToFileTime(&local, &utc)) return false;
    *fileTime = (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return true;
}
