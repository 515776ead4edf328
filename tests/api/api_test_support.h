// What the API tests share: sample content, write callbacks, the thread count, and volumes
// served from memory through qm_volume_io with the faults a binding's callbacks can have.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mkalz.h"
#include "quillmark.h"

namespace apitest {

using mkalz::Bytes;

inline Bytes Sample(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of letters between noise: every method packs it, none to nothing.
        out[i] = (i / 97) % 3 ? static_cast<std::uint8_t>('a' + (x >> 16) % 7)
                              : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

inline int Collect(void* user, const void* data, size_t length) {
    auto* bytes = static_cast<Bytes*>(user);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + length);
    return 0;
}

inline int StopAtOnce(void*, const void*, size_t) {
    return 1;
}

// Threads of this process, from the kernel's count.
inline int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// Volumes from memory, read in pieces of at most `piece` bytes, so the library must ask again.
struct MemoryVolumes {
    std::vector<Bytes> volumes;
    std::size_t piece = SIZE_MAX;
    int opened = 0;
    int closed = 0;
    bool failReads = false;
    unsigned failOpenFrom = UINT32_MAX;  // open of this volume and later ones fails
    bool failSize = false;
    // Reads at or past this offset of any volume answer 0, as a file cut short under the
    // library would.
    std::uint64_t endsAt = UINT64_MAX;
};

inline int MemoryOpen(void* user, unsigned index, void** volume) {
    auto* memory = static_cast<MemoryVolumes*>(user);
    if (index >= memory->volumes.size()) return QM_IO_NO_VOLUME;
    if (index >= memory->failOpenFrom) return -1;
    *volume = &memory->volumes[index];
    ++memory->opened;
    return 0;
}

inline int64_t MemorySize(void* user, void* volume) {
    if (static_cast<MemoryVolumes*>(user)->failSize) return -1;
    return static_cast<int64_t>(static_cast<Bytes*>(volume)->size());
}

inline int64_t MemoryRead(void* user, void* volume, void* buffer, size_t length, uint64_t offset) {
    const auto* memory = static_cast<MemoryVolumes*>(user);
    if (memory->failReads) return -1;
    const Bytes& bytes = *static_cast<Bytes*>(volume);
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), memory->endsAt);
    if (offset >= end) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({length, memory->piece, end - offset}));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

inline void MemoryClose(void* user, void*) {
    ++static_cast<MemoryVolumes*>(user)->closed;
}

inline qm_volume_io MemoryIo() {
    qm_volume_io io{};
    io.struct_size = sizeof io;
    io.open = MemoryOpen;
    io.size = MemorySize;
    io.read_at = MemoryRead;
    io.close = MemoryClose;
    return io;
}

inline std::vector<Bytes> Split(const Bytes& data, int parts) {
    std::vector<std::size_t> counts;
    for (int i = 1; i < parts; ++i)
        counts.push_back(data.size() / static_cast<std::size_t>(parts));
    return mkalz::SplitVolumes(data, counts);
}

inline qm_options Options(const char* password, unsigned threads) {
    qm_options options;
    qm_options_init(&options);
    options.password = password;
    options.threads = threads;
    options.cache_bytes = 8u << 20;
    return options;
}

inline mkalz::Entry MakeEntry(const std::string& name, const Bytes& content, std::uint8_t method,
                              const std::string& password = "") {
    mkalz::Entry entry;
    entry.name = name;
    entry.content = content;
    entry.method = method;
    entry.password = password;
    return entry;
}

}  // namespace apitest
