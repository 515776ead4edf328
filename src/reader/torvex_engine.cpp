// The members the engine above the reader goes through instead of the reader's fields (see
// torvex.h). They live in a file of their own so that a program that never calls them, the
// plugin, links nothing of them: its DLL stays what it was.
#include <cstdlib>

#include "torvex.h"

// Counted as the volume set counts each volume (DataCount in torvex_volumes.cpp). Sharing
// that function with this file changes how the compiler lays out the plugin's copy of it.
std::uint64_t CTorvex::DataSize() const {
    std::uint64_t total = 0;
    for (int i = 0; i < volumeCount; ++i) {
        const std::uint64_t skips = static_cast<std::uint64_t>(volumes[i].leadingSkip) +
                                    static_cast<std::uint64_t>(volumes[i].trailingSkip);
        total += volumes[i].size > skips ? volumes[i].size - skips : 0;
    }
    return total;
}

int CTorvex::EntryKeys(const EntryRecord& entry, KeyState* out) {
    if (PrepareKeys(entry) == 0) return 0;
    *out = keys;
    return 1;
}

void CTorvex::DecryptWith(KeyState* state, std::uint32_t count, std::uint8_t* bytes) {
    const KeyState own = keys;
    keys = *state;
    DecryptBuffer(count, bytes);
    *state = keys;
    keys = own;
}

int CTorvex::ExtractToSink(ExtractSink* sink, const ExtractContext& context) {
    const CrcFunction own = crcFunction;
    crcFunction = context.crc;
    const int result = ExtractToSink(sink);
    crcFunction = own;
    return result;
}

void CTorvex::ForgetEntries() {
    for (EntryRecord& entry : entries) {
        std::free(entry.name);
        std::free(entry.wholeName);
    }
    entries.count = 0;
    currentEntry = nullptr;
}

void CTorvex::SetVolumeSize(std::int32_t index, std::uint64_t size) {
    if (index >= 0 && index < volumeCount) volumes[index].size = size;
}
