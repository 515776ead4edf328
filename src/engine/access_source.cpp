// An entry's stored bytes read at any offset, deciphered when the entry is encrypted. The cipher
// runs in stream order only, so its state is kept every ACCESS_KEY_STEP bytes as the data is
// first deciphered; a read deciphers from the checkpoint before it, and a read beyond the last
// checkpoint deciphers its way there once, for every later read.
#include <cstring>

#include "access_internal.h"
#include "platform_per_thread.h"

AccessSource::AccessSource(const EntryRecord& entry, bool encrypted, const KeyState& start)
    : position_(entry.dataPosition),
      size_(entry.compressedSize),
      encrypted_(encrypted),
      keys_{start} {}

bool AccessSource::ReadChunk(CTorvex* io, std::uint64_t chunk, AccessBytes* out) {
    const std::uint64_t begin = chunk * ACCESS_KEY_STEP;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(ACCESS_KEY_STEP, Size() - begin));
    out->resize(n);
    std::uint32_t delivered = 0;
    if (io->Seek(position_ + begin) == 0) {
        out->resize(0);
        return false;
    }
    const bool whole = io->Read(out->data(), n, &delivered) != 0;
    if (!whole) delivered = std::min(delivered, n);
    // What did come deciphers all the same: the cipher runs in order from the chunk's keys.
    out->resize(whole ? n : delivered);
    KeyState keys = keys_[chunk];
    io->DecryptWith(&keys, static_cast<std::uint32_t>(out->size()), out->data());
    if (whole && keys_.size() == chunk + 1 && n == ACCESS_KEY_STEP) keys_.push_back(keys);
    return whole;
}

bool AccessSource::ReachTo(std::uint64_t size) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (size <= size_.load(std::memory_order_relaxed)) return false;
    size_.store(size, std::memory_order_relaxed);
    return true;
}

std::int64_t AccessSource::Read(CTorvex* io, std::uint64_t from, std::uint32_t length,
                                std::uint8_t* out, bool some) {
    const std::uint64_t size = Size();
    if (from >= size || length == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - from));
    if (!encrypted_) {
        std::uint32_t delivered = 0;
        if (io->Seek(position_ + from) == 0) return -1;
        if (io->Read(out, n, &delivered) == 0) {
            return some && delivered > 0 ? static_cast<std::int64_t>(delivered) : -1;
        }
        return n;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    // The thread's, not the entry's: an entry's reader lives as long as the mount.
    static PerThread<AccessBytes, struct SourceBytes> perThread;
    AccessBytes& bytes = perThread.Get();
    // The keys at a byte are known only by deciphering everything before it once.
    const std::uint64_t first = from / ACCESS_KEY_STEP;
    const std::uint64_t last = (from + n - 1) / ACCESS_KEY_STEP;
    while (keys_.size() <= first) {
        if (!ReadChunk(io, keys_.size() - 1, &bytes)) return -1;
    }
    for (std::uint64_t chunk = first; chunk <= last; ++chunk) {
        const bool whole = ReadChunk(io, chunk, &bytes);
        const std::uint64_t begin = chunk * ACCESS_KEY_STEP;
        const std::uint64_t lo = std::max(begin, from);
        const std::uint64_t hi = std::min(begin + bytes.size(), from + n);
        if (hi > lo) std::memcpy(out + (lo - from), bytes.data() + (lo - begin), hi - lo);
        if (!whole) {
            const std::uint64_t came = std::max(lo, hi) - from;
            return some && came > 0 ? static_cast<std::int64_t>(came) : -1;
        }
    }
    return n;
}
