// MS-DOS time stamps: a listing shows the fields as stored (they carry no zone), while an
// extracted file's modification time reads them as local time, as Windows tools do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// "YYYY-MM-DD<separator>HH:MM:SS" from the fields as stored; empty for fields that name no
// time (month 15, hour 31), which must not pass for one.
std::string FormatDosTime(std::uint32_t dosDateTime, char separator);
// The same into text[0..DOS_TIME_LENGTH); false, with text untouched, where the string is empty.
constexpr std::size_t DOS_TIME_LENGTH = 19;
bool FormatDosTime(std::uint32_t dosDateTime, char separator, char* text);

// The instant the stamp names in local time; false for fields no calendar has.
bool DosTimeToUnix(std::uint32_t dosDateTime, std::time_t* seconds);
