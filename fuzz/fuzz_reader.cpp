// Arbitrary bytes as an archive, written as one, two or three volumes by the naming scheme,
// opened, and every entry extracted into no buffer, a small one and one of the recorded size,
// without and with a password. Only crashes and sanitizer findings count here; the reader's
// answers on garbage are whatever they are.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_memory.h"
#include "mkalz.h"
#include "torvex.h"

namespace {

// Exact buffers are tried only up to this size, so one input can't ask for gigabytes.
constexpr std::uint64_t EXACT_BUFFER_CAP = 1u << 20;
static_assert(EXACT_BUFFER_CAP <= fuzzmem::ROOM_CAP);

const std::string& WorkDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/quill-fuzz-reader-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return dir;
}

void WriteVolume(const std::string& path, const std::uint8_t* data, std::size_t size, bool leading,
                 bool trailing) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    static const std::uint8_t filler[16] = {};
    if (leading) std::fwrite(filler, 1, 8, f);
    if (size) std::fwrite(data, 1, size, f);
    if (trailing) std::fwrite(filler, 1, 16, f);
    std::fclose(f);
}

void ExtractAll(CTorvex& reader) {
    for (EntryRecord& entry : reader.entries) {
        reader.SelectEntry(&entry);
        reader.ExtractToMemory(nullptr, 0);
        std::uint8_t small[7];
        reader.ExtractToMemory(small, sizeof small);
        if (entry.uncompressedSize <= EXACT_BUFFER_CAP) {
            const auto size = static_cast<std::uint32_t>(entry.uncompressedSize);
            reader.ExtractToMemory(fuzzmem::RoomOf(size), size);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the cut: how many volumes, and where the first one ends.
    const int volumes = 1 + data[0] % 3;
    const std::size_t share = 1 + (data[0] >> 2) % 15;
    data += 1;
    size -= 1;
    const std::string first = WorkDir() + "/fuzz.alz";
    const std::size_t firstEnd = size * share / 16;
    const std::size_t ends[3] = {volumes == 1 ? size : firstEnd,
                                 volumes == 2 ? size : firstEnd + (size - firstEnd) / 2, size};
    std::size_t start = 0;
    for (int i = 0; i < volumes; ++i) {
        WriteVolume(mkalz::VolumeName(first, i), data + start, ends[i] - start, i > 0,
                    i < volumes - 1);
        start = ends[i];
    }
    // A stale later volume from a previous input would change the set.
    for (int i = volumes; i < 3; ++i)
        unlink(mkalz::VolumeName(first, i).c_str());

    {
        CTorvex reader;
        reader.Open(first.c_str());
        ExtractAll(reader);
        reader.SetPassword("fuzz");
        ExtractAll(reader);
    }
    return 0;
}
