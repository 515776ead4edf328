// A DOS stamp's fields, checked as the Win32 conversion checks them, for the conversions that
// build the local time themselves (POSIX through mktime, the browser through Date).
#pragma once

#include <cstdint>

struct DosFields {
    int year, month, day, hour, minute, second;
};

// False for the fields Windows refuses. mktime and Date would quietly carry a 31st of April
// into May; Windows measures February as 29 days in every year (it takes 29 February of a
// common year as 1 March, as both do, and refuses the 30th).
inline bool SplitDosStamp(std::uint16_t dosDate, std::uint16_t dosTime, DosFields* out) {
    static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const DosFields f = {1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F,
                         dosTime >> 11,         (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2};
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 || f.second > 58 ||
        f.day > DAYS[f.month - 1]) {
        return false;
    }
    *out = f;
    return true;
}
