// qm_dos_time_to_unix: the platform's conversion of a DOS stamp, read as local time, to UTC.
#include "platform_time.h"
#include "qm_internal.h"

extern "C" {

QM_API int qm_dos_time_to_unix(uint32_t dos_time, int64_t* seconds) {
    if (seconds == nullptr) return QM_ERR_ARGUMENT;
    std::uint64_t fileTime = 0;
    if (!PlatformDosTimeToUtc(static_cast<std::uint16_t>(dos_time >> 16),
                              static_cast<std::uint16_t>(dos_time & 0xFFFF), &fileTime) ||
        fileTime < FILETIME_UNIX_EPOCH) {
        return QM_ERR_ARGUMENT;
    }
    *seconds = static_cast<int64_t>((fileTime - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND);
    return QM_OK;
}

}  // extern "C"
