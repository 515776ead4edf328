// Splitting archive data into volume files, and the small file helpers the command and tests
// share. Volume names follow the set's scheme: the last three characters of the first name
// become a letter and two digits, a00 for the second volume up to j98 for the thousandth.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mkalz.h"

namespace mkalz {

// Cuts archive data into volumes in memory, then writes them to disk. SplitVolumes returns the
// volumes in order, and WriteVolumes names each by its position there, so reordering the vector
// would rename the files. File errors surface as std::runtime_error.
const Bytes VOLUME_LEADING = {0xA5, 'L', 'E', 'A', 'D', 0x00, 0xFF, 0x5A};
// Offsets 8 to 11 repeat the local header signature of mkalz_writer.cpp, so a reader scanning into
// these bytes meets a false record start.
const Bytes VOLUME_TRAILING = {0xC3, 'T', 'R', 'A',  'I',  'L',  0x00, 0xFF,
                               'B',  'L', 'Z', 0x01, 0x7E, 0x7E, 0x7E, 0x3C};

// With "set.alz", index 1 gives "set.a00", 100 gives "set.a99" and 101 gives "set.b00". The dot is
// not looked for; the last three characters go whatever they are.
std::string VolumeName(const std::string& firstName, int index) {
    if (index == 0 || firstName.size() < 3) return firstName;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%c%02d", 'a' + (index - 1) / 100, (index - 1) % 100);
    return firstName.substr(0, firstName.size() - 3) + suffix;
}

std::vector<Bytes> SplitVolumes(const Bytes& archiveData,
                                const std::vector<std::size_t>& dataCounts) {
    std::vector<Bytes> volumes;
    std::size_t offset = 0;
    for (std::size_t i = 0; i <= dataCounts.size(); ++i) {
        const bool last = i == dataCounts.size();
        const std::size_t left = archiveData.size() - offset;
        // Clamping to what is left keeps offset within the data; counts beyond its end yield
        // volumes holding only the marker bytes.
        const std::size_t count = last ? left : std::min(dataCounts[i], left);
        Bytes volume;
        if (i > 0) volume = VOLUME_LEADING;
        volume.insert(volume.end(), archiveData.begin() + static_cast<std::ptrdiff_t>(offset),
                      archiveData.begin() + static_cast<std::ptrdiff_t>(offset + count));
        if (!last) volume.insert(volume.end(), VOLUME_TRAILING.begin(), VOLUME_TRAILING.end());
        volumes.push_back(std::move(volume));
        offset += count;
    }
    return volumes;
}

std::vector<std::string> WriteVolumes(const std::string& firstName,
                                      const std::vector<Bytes>& volumes) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        names.push_back(VolumeName(firstName, static_cast<int>(i)));
        WriteFile(names.back(), volumes[i]);
    }
    return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mkalz
