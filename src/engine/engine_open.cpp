#include "engine_open.h"

#include <cstdint>
#include <cstring>

#include "platform_file.h"
#include "platform_file_lookup.h"

// The walk accepts any records in any order, so a file with no entries may still be some
// other kind of file; the archive signature at the start tells.
bool StartsLikeAnArchive(CTorvex* reader) {
    std::uint8_t start[4] = {};
    reader->Seek(0);
    return reader->Read(start, sizeof start, nullptr) != 0 &&
           std::memcmp(start, ALZ_SIGNATURE, sizeof start) == 0;
}

// What went wrong with a set whose data ended early: the file that ended the set is the first
// suspect. A single file may simply be cut short, or be the first volume of a set.
std::string DamageText(const CTorvex& reader) {
    std::string text =
        "damaged archive (" + std::string(ReaderErrorMessage(reader.LastError())) + ")";
    if (!reader.DataEndedEarly() || reader.MissingVolume().empty()) return text;
    if (reader.VolumeCount() > 1) {
        return text + ": the data ends early; volume '" + reader.MissingVolume() + "' is missing";
    }
    return text + ": the data ends early; the file is cut short, or its next volume '" +
           reader.MissingVolume() + "' is missing";
}

// "set.a00" is a later volume of a set that starts with "set.alz"; a first volume of the
// same folder and name, found whatever its case, is what the user meant to open.
std::string FirstVolumeOf(const std::string& path) {
    const std::size_t n = path.size();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char letter = n >= 3 ? static_cast<char>(path[n - 3] | 0x20) : '\0';
    if (n < 4 || path[n - 4] != '.' || letter < 'a' || letter > 'j' || !digit(path[n - 2]) ||
        !digit(path[n - 1])) {
        return "";
    }
    std::string first = path.substr(0, n - 3) + "alz";
    std::string variant;
    if (PlatformFindIgnoringCase(first.c_str(), &variant)) first = variant;
    const PlatformHandle handle = PlatformOpenRead(first.c_str());
    if (handle == PLATFORM_NO_HANDLE) return "";
    PlatformClose(handle);
    return first;
}
