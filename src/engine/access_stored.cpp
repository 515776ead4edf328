// Method 0, stored: positional reads of the stored bytes (AccessSource), with the CRC-32 taken
// along as reads pass the frontier in order, and the rest read through only when a read reaches
// the end and the check needs all of it.
#include "access_internal.h"

namespace {

constexpr std::uint32_t STORED_CRC_STEP = 256 * 1024;

class StoredReader : public AccessReader {
  public:
    StoredReader(const EntryRecord& entry, std::uint64_t id, AccessShared* shared, bool encrypted,
                 const KeyState& keys)
        : AccessReader(entry, id, shared), source_(entry, encrypted, keys) {}

  protected:
    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        const std::int64_t got = source_.Read(io, offset, length, out);
        if (got < 0) return Fail(AccessFault::READ, READ_FAILED);
        const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
        if (offset <= frontier_ && frontier_ < end) {
            Advance(out + (frontier_ - offset), end - frontier_);
        }
        return got;
    }

    bool DecodeToEnd(CTorvex* io, std::uint64_t* decoded, std::uint32_t* crc) override {
        AccessBytes chunk(STORED_CRC_STEP);
        while (frontier_ < source_.Size()) {
            const std::int64_t got = source_.Read(io, frontier_, STORED_CRC_STEP, chunk.data());
            if (got <= 0) {
                Fail(AccessFault::READ, READ_FAILED);
                return false;
            }
            Advance(chunk.data(), static_cast<std::uint64_t>(got));
        }
        *decoded = frontier_;
        *crc = crc_;
        return true;
    }

  private:
    void Advance(const std::uint8_t* bytes, std::uint64_t count) {
        crc_ = Crc32(crc_, bytes, count);
        frontier_ += count;
    }

    AccessSource source_;
    std::uint64_t frontier_ = 0;  // bytes taken into the CRC, in order from the start
    std::uint32_t crc_ = 0;
};

}  // namespace

std::unique_ptr<AccessReader> MakeStoredReader(const EntryRecord& entry, std::uint64_t id,
                                               AccessShared* shared, bool encrypted,
                                               const KeyState& keys) {
    return std::make_unique<StoredReader>(entry, id, shared, encrypted, keys);
}
