#include "quill_dos_time.h"

#include "quillmark.h"

namespace {

// The platform conversion goes through mktime, which looks at the zone file again on every
// call: a stat per entry, the largest cost of a listing's line. Entries of one archive share
// few stamps, so the answers are kept per stamp (per thread: extraction workers convert too).
bool DosTimeToUtc(std::uint32_t dosDateTime, std::int64_t* seconds) {
    struct Kept {
        std::uint32_t stamp;
        bool known;
        bool valid;
        std::int64_t seconds;
    };
    constexpr std::uint32_t SLOTS = 1024;
    thread_local Kept kept[SLOTS] = {};
    Kept& slot = kept[(dosDateTime ^ (dosDateTime >> 16)) % SLOTS];
    if (!slot.known || slot.stamp != dosDateTime) {
        slot.stamp = dosDateTime;
        slot.known = true;
        slot.seconds = 0;
        slot.valid = qm_dos_time_to_unix(dosDateTime, &slot.seconds) == QM_OK;
    }
    if (slot.valid) *seconds = slot.seconds;
    return slot.valid;
}

void PutDigits(char* at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

// By hand rather than through snprintf: a listing formats one stamp per line.
bool FormatDosTime(std::uint32_t dosDateTime, char separator, char* text) {
    // The conversion that extraction uses decides which fields are a time, so a listing
    // never shows a date that extraction would refuse.
    std::int64_t ignored = 0;
    if (!DosTimeToUtc(dosDateTime, &ignored)) return false;
    const unsigned date = dosDateTime >> 16;
    const unsigned time = dosDateTime & 0xFFFF;
    PutDigits(text, 1980 + (date >> 9), 4);
    text[4] = '-';
    PutDigits(text + 5, (date >> 5) & 0x0F, 2);
    text[7] = '-';
    PutDigits(text + 8, date & 0x1F, 2);
    text[10] = separator;
    PutDigits(text + 11, time >> 11, 2);
    text[13] = ':';
    PutDigits(text + 14, (time >> 5) & 0x3F, 2);
    text[16] = ':';
    PutDigits(text + 17, (time & 0x1F) * 2, 2);
    return true;
}

std::string FormatDosTime(std::uint32_t dosDateTime, char separator) {
    char text[DOS_TIME_LENGTH];
    if (!FormatDosTime(dosDateTime, separator, text)) return "";
    return std::string(text, DOS_TIME_LENGTH);
}

bool DosTimeToUnix(std::uint32_t dosDateTime, std::time_t* seconds) {
    std::int64_t unixSeconds = 0;
    if (!DosTimeToUtc(dosDateTime, &unixSeconds)) return false;
    *seconds = static_cast<std::time_t>(unixSeconds);
    return true;
}
