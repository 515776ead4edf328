// See quill_mount_readers.h. The block-sorting frame has no block lengths and deflate no
// resumable points, so neither entry can be entered in the middle before it was decoded once
// up to there: the first pass (the frontier) always runs in order from the start, and records
// as it goes where later reads may enter. It is also the only place that sees every byte in
// order, so it carries the CRC.
#include "quill_mount_readers.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "dlz_blocks.h"
#include "platform_memory.h"

namespace {

constexpr std::uint8_t METHOD_STORED = 0;
constexpr std::uint8_t METHOD_DLZ = 1;
constexpr std::uint8_t METHOD_DEFLATE = 2;
// Compressed input in hand before a block is decoded at the frontier: more than the largest
// block can take, so a block that runs out of input ran out of the entry's.
constexpr std::uint32_t DLZ_BLOCK_INPUT = 2500000;
// Read on top of the minimum so that a refill serves several blocks. A first refill of a long
// entry asks for 2500000 + 1048576 = 3548576 bytes, and the next comes only when fewer than
// 2500000 remain ahead of the current block.
constexpr std::uint32_t DLZ_REFILL_STEP = 1024 * 1024;
// Deflate matches reach back at most 32 KiB, so this much earlier output is enough to restart
// inflate at a block boundary.
constexpr std::uint32_t DEFLATE_WINDOW = 32768;
constexpr std::uint32_t STORED_CRC_STEP = 256 * 1024;

// zlib takes the count as a uInt, which a 64-bit count may not fit, so long input goes through in
// pieces of at most 1 GiB. Each piece continues from the previous CRC; 3 GiB takes three rounds.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t count) {
    while (count > 0) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, bytes, n));
        bytes += n;
        count -= n;
    }
    return crc;
}

const char READ_FAILED[] = "can't read the entry's data (a volume is missing or cut short)";

}  // namespace

// ---- cache -------------------------------------------------------------------------------------

std::shared_ptr<const MountBytes> MountCache::Find(std::uint64_t entry, std::uint64_t piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = where_.find({entry, piece});
    if (found == where_.end()) return nullptr;
    // Splicing moves the list node without copying it, so the iterator kept in where_ stays valid
    // while the piece becomes the most recent.
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

// The cache counts only the pieces it holds itself. Since pieces are shared pointers, a reader
// still copying from one keeps it alive after it is dropped, so memory in use can briefly exceed
// capacity_.
void MountCache::Put(std::uint64_t entry, std::uint64_t piece,
                     std::shared_ptr<const MountBytes> bytes) {
    const std::uint64_t size = bytes->size();
    if (size > capacity_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const Key key{entry, piece};
    // Two decodes can offer the same piece. The one already held stays, and held_ is not charged
    // twice.
    if (where_.count(key) != 0) return;
    // Room is made before inserting, from the oldest end. With capacity 10, pieces of 3 and 5 held
    // and 4 to add, dropping the 3 leaves 5 + 4 = 9, which fits. The size check above guarantees
    // that the loop ends with enough room.
    while (held_ + size > capacity_ && !order_.empty()) {
        held_ -= order_.back().second->size();
        where_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(bytes));
    where_[key] = order_.begin();
    held_ += size;
}

std::uint64_t MountCache::Held() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

// ---- stored bytes ------------------------------------------------------------------------------

MountSource::MountSource(const EntryRecord& entry, bool encrypted, const KeyState& start)
    : position_(entry.dataPosition),
      size_(entry.compressedSize),
      encrypted_(encrypted),
      keys_{start} {}

// Needs keys_[chunk] to be known already. The whole chunk is deciphered from its first byte,
// because the state inside a chunk is not recorded. Chunks are counted from the entry's first
// stored byte: an entry of 150000 bytes has two of 65536 and one of 18928.
bool MountSource::ReadChunk(CTorvex* io, std::uint64_t chunk, MountBytes* out) {
    const std::uint64_t begin = chunk * MOUNT_KEY_STEP;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(MOUNT_KEY_STEP, size_ - begin));
    out->resize(n);
    if (io->Seek(position_ + begin) == 0 || io->Read(out->data(), n, nullptr) == 0) return false;
    // io carries whatever key state its last use left, so the state for this chunk is set before
    // deciphering. Afterwards io->keys is the state at the start of the next chunk.
    io->keys = keys_[chunk];
    io->DecryptBuffer(n, out->data());
    // States are appended strictly in order and once each: only the chunk at the end of the known
    // states adds one, and only when it is full. A short chunk is the last one, with nothing after
    // it to decipher.
    if (keys_.size() == chunk + 1 && n == MOUNT_KEY_STEP) keys_.push_back(io->keys);
    return true;
}

std::int64_t MountSource::Read(CTorvex* io, std::uint64_t from, std::uint32_t length,
                               std::uint8_t* out) {
    if (from >= size_ || length == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size_ - from));
    if (!encrypted_) {
        if (io->Seek(position_ + from) == 0 || io->Read(out, n, nullptr) == 0) return -1;
        return n;
    }
    // The keys at a byte are known only by deciphering everything before it once.
    const std::uint64_t first = from / MOUNT_KEY_STEP;
    // Take from = 70000 and n = 70000: first is 1 and last is 139999 / 65536 = 2. Chunk 1 gives
    // bytes 70000 to 131071 (61072 of them) at out + 0, chunk 2 gives 131072 to 139999 (8928) at
    // out + 61072.
    const std::uint64_t last = (from + n - 1) / MOUNT_KEY_STEP;
    // A jump ahead deciphers the chunks between the last known state and `first` only for their
    // keys; their bytes are overwritten in chunk_. Later reads there start directly. States for
    // chunks after `first` are added by the copying loop itself as it passes each full chunk.
    while (keys_.size() <= first) {
        if (!ReadChunk(io, keys_.size() - 1, &chunk_)) return -1;
    }
    for (std::uint64_t chunk = first; chunk <= last; ++chunk) {
        if (!ReadChunk(io, chunk, &chunk_)) return -1;
        const std::uint64_t begin = chunk * MOUNT_KEY_STEP;
        const std::uint64_t lo = std::max(begin, from);
        const std::uint64_t hi = std::min(begin + chunk_.size(), from + n);
        std::memcpy(out + (lo - from), chunk_.data() + (lo - begin), hi - lo);
    }
    return n;
}

// ---- the common part ---------------------------------------------------------------------------

void MountEntryReader::Advance(const std::uint8_t* bytes, std::uint64_t count) {
    // The bytes must begin exactly at frontier_ and be passed once. A gap or an overlap would
    // spoil the CRC and shift the offsets that the readers record from frontier_.
    crc_ = Crc32(crc_, bytes, count);
    frontier_ += count;
}

// The first fault is kept, since later ones usually follow from it. The fixed return of -1 lets a
// read report the fault and return in one statement.
std::int64_t MountEntryReader::Fail(MountFault fault, const std::string& reason) {
    if (fault_ == MountFault::NONE) {
        fault_ = fault;
        reason_ = reason;
    }
    return -1;
}

// Success is remembered, so the full pass happens once per entry. A recorded fault also sticks:
// after one, an entry not yet verified keeps refusing reads that touch its end. The size is
// compared before the CRC so that a short or long entry gets the more precise reason.
bool MountEntryReader::Verify(CTorvex* io) {
    if (verified_) return true;
    if (fault_ != MountFault::NONE) return false;
    if (!DecodeToEnd(io)) return false;
    if (frontier_ != entry_.uncompressedSize) {
        Fail(MountFault::DAMAGED, "size differs from recorded size");
        return false;
    }
    if (crc_ != entry_.crc) {
        Fail(MountFault::DAMAGED, "invalid file CRC");
        return false;
    }
    verified_ = true;
    return true;
}

std::int64_t MountEntryReader::Read(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                                    std::uint8_t* out) {
    // These faults concern the whole entry, so even an empty read or one past the end fails.
    // DAMAGED is not listed on purpose of the flow below: parts that still decode can be read,
    // while the end is refused by Verify.
    if (fault_ == MountFault::NO_PASSWORD || fault_ == MountFault::WRONG_PASSWORD ||
        fault_ == MountFault::UNSUPPORTED) {
        return -1;
    }
    const std::uint64_t size = entry_.uncompressedSize;
    if (offset >= size || length == 0) return 0;
    // Clipping comes first, so offset + n can't pass size. With size 1000, a read of 200 at 900
    // becomes n = 100, ends at 1000 and triggers Verify; a read of 50 at 900 does not. An entry
    // small enough for one read is thus checked before its first byte is returned.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    // The end of the entry is where its CRC and size are checked, before anything of the
    // last bytes is handed out.
    if (offset + n == size && !Verify(io)) return -1;
    const std::int64_t got = ReadDecoded(io, offset, n, out);
    if (got < 0) return -1;
    // The request lies within the recorded size, so a short count means that the decoded data
    // ended before it.
    if (static_cast<std::uint32_t>(got) < n) {
        return Fail(MountFault::DAMAGED, "size differs from recorded size");
    }
    return got;
}

namespace {

// Stands in for an entry that can't be opened for decoding. It records its fault at construction
// and decodes nothing, so the null shared state passed to the base is not used.
class FailingReader : public MountEntryReader {
  public:
    FailingReader(const EntryRecord& entry, MountFault fault, const std::string& reason)
        : MountEntryReader(entry, 0, nullptr) {
        Fail(fault, reason);
    }

  protected:
    std::int64_t ReadDecoded(CTorvex*, std::uint64_t, std::uint32_t, std::uint8_t*) override {
        return -1;
    }
    bool DecodeToEnd(CTorvex*) override { return false; }
};

// ---- method 0: stored ------------------------------------------------------------------------

class StoredReader : public MountEntryReader {
  public:
    StoredReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared, bool encrypted,
                 const KeyState& keys)
        : MountEntryReader(entry, id, shared), source_(entry, encrypted, keys) {}

  protected:
    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        const std::int64_t got = source_.Read(io, offset, length, out);
        if (got < 0) return Fail(MountFault::DAMAGED, READ_FAILED);
        const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
        // Reads may come in any order, but the CRC needs each byte once and in sequence. Only the
        // part from the frontier on is counted: with the frontier at 100, a read of 50 to 149 adds
        // its last 50 bytes. A read starting beyond the frontier adds nothing, and DecodeToEnd
        // later reads that stretch again.
        if (offset <= frontier_ && frontier_ < end) {
            Advance(out + (frontier_ - offset), end - frontier_);
        }
        return got;
    }

    // Continues from wherever in-order reads have brought the frontier, so an entry read from
    // front to back has little left to fetch here. It runs to the stored size; Verify then
    // compares that with the recorded decoded size.
    bool DecodeToEnd(CTorvex* io) override {
        MountBytes chunk(STORED_CRC_STEP);
        while (frontier_ < source_.Size()) {
            const std::int64_t got = source_.Read(io, frontier_, STORED_CRC_STEP, chunk.data());
            if (got <= 0) {
                Fail(MountFault::DAMAGED, READ_FAILED);
                return false;
            }
            Advance(chunk.data(), static_cast<std::uint64_t>(got));
        }
        return true;
    }

  private:
    MountSource source_;
};

// ---- method 1: block-sorting -------------------------------------------------------------------

// A decoder with its link array. Few of them exist (a block's scratch is megabytes), shared by
// all entries; a read waits for one.
class DecoderPool {
  public:
    struct Slot {
        DlzStream stream{};
        std::uint32_t* links = nullptr;
        bool ready = false;
        bool busy = false;
    };

    // One pool for the process, built on first use. Slots keep their decoder and link array
    // between blocks, so these large allocations are made once per slot.
    static DecoderPool& Instance() {
        static DecoderPool pool;
        return pool;
    }

    Slot* Acquire() {
        // The lock guards the slot flags and the set-up. Decoding itself runs outside it, by the
        // one holder of a busy slot.
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            for (Slot& slot : slots_) {
                if (slot.busy) continue;
                if (!slot.ready) {
                    // A slot is set up only when first needed. If that fails, it stays neither
                    // ready nor busy, so a later call tries again; the caller reports the null as
                    // MEM_ERROR.
                    if (DlzDecompressInit(&slot.stream, 0, 0) != OK) return nullptr;
                    slot.links = static_cast<std::uint32_t*>(
                        PlatformAllocLarge(DLZ_LINK_WORDS * sizeof(std::uint32_t)));
                    slot.ready = true;
                }
                slot.busy = true;
                return &slot;
            }
            freed_.wait(hold);
        }
    }

    void Release(Slot* slot) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            slot->busy = false;
        }
        // One slot was freed, so one waiter is enough to wake. It searches the slots again under
        // the lock, which also covers a wake-up without a free slot.
        freed_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable freed_;
    Slot slots_[MOUNT_DECODERS];
};

const char* DlzFailureText(std::int32_t code) {
    switch (code) {
        case UNEXPECTED_EOF:
            return "block-sorting data ends early";
        case MEM_ERROR:
            return "out of memory";
        default:
            return "bzip2 decompress failed";
    }
}

// Two ways of decoding meet here: DecodeNext extends the known blocks in order at the frontier,
// and Redecode rebuilds a known block that the cache no longer holds. ReadDecoded picks between
// them by comparing the wanted offset with frontier_.
class DlzMountReader : public MountEntryReader {
  public:
    DlzMountReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared, bool encrypted,
                   const KeyState& keys)
        : MountEntryReader(entry, id, shared), source_(entry, encrypted, keys) {}

  protected:
    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        std::uint32_t copied = 0;
        while (copied < length) {
            const std::uint64_t at = offset + copied;
            // Beyond the frontier nothing is known about block positions, so blocks are decoded
            // one by one until the offset is covered. The loop then looks the piece up like any
            // other; if the cache did not keep it, Redecode supplies it.
            if (at >= frontier_) {
                if (ended_) break;
                if (broken_ || !DecodeNext(io)) return -1;
                continue;
            }
            const auto next = std::upper_bound(
                blocks_.begin(), blocks_.end(), at,
                [](std::uint64_t value, const Block& block) { return value < block.out; });
            // upper_bound gives the first block starting after `at`, so the one before it holds
            // the byte. With starts 0, 900 and 1800, offset 1000 finds 1800 and k = 1. The first
            // block starts at 0, so there is always one before.
            const std::size_t k = static_cast<std::size_t>(next - blocks_.begin()) - 1;
            std::shared_ptr<const MountBytes> bytes = shared_->cache.Find(id_, k);
            if (bytes == nullptr) {
                bytes = Redecode(io, k);
                if (bytes == nullptr) return -1;
            }
            const std::uint64_t inside = at - blocks_[k].out;
            // One round copies at most to the end of the current block. The next round finds the
            // following block, or decodes it.
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length - copied, bytes->size() - inside));
            std::memcpy(out + copied, bytes->data() + inside, n);
            copied += n;
        }
        return copied;
    }

    // Each block passes through the shared cache on the way, so running to the end of a long entry
    // can push out pieces of other entries.
    bool DecodeToEnd(CTorvex* io) override {
        while (!ended_) {
            if (broken_ || !DecodeNext(io)) return false;
        }
        return true;
    }

  private:
    struct Block {
        std::uint64_t bit;  // where its mark begins
        std::uint64_t out;  // decoded offset of its first byte
    };

    // One block from `bit` of data[0..size); its output into *out.
    std::int32_t DecodeBlock(const std::uint8_t* data, std::uint32_t size, std::uint64_t bit,
                             MountBytes* out, std::uint64_t* bitsUsed) {
        // Every path from here on must reach Release, or the slot would stay busy and later reads
        // could wait for it forever.
        DecoderPool::Slot* slot = DecoderPool::Instance().Acquire();
        if (slot == nullptr) return MEM_ERROR;
        DlzStream& stream = slot->stream;
        std::int32_t result = DlzBlockStart(&stream, data, size, bit, slot->links);
        if (result == OK) result = DlzBlockDecode(&stream, bitsUsed);
        if (result == OK) {
            std::size_t filled = 0;
            out->resize(1024 * 1024);
            // The decoded size isn't known beforehand, so the buffer doubles from 1 MiB until the
            // block is written out. The output pointer is set again in each round because resizing
            // may move the buffer; `filled` carries the position across.
            for (;;) {
                stream.outputNext = out->data() + filled;
                stream.outputLeft = static_cast<std::uint32_t>(out->size() - filled);
                const bool done = DlzBlockWrite(&stream);
                filled = out->size() - stream.outputLeft;
                if (done) break;
                out->resize(out->size() * 2);
            }
            out->resize(filled);
        }
        DecoderPool::Instance().Release(slot);
        return result;
    }

    // The first pass: the block at nextBit_, from the window of compressed bytes.
    bool DecodeNext(CTorvex* io) {
        const std::uint64_t byte = nextBit_ / 8;
        const std::uint64_t windowEnd = windowStart_ + window_.size();
        // Refills when less than a full block's input is ahead, unless the window already reaches
        // the entry's end. Say the window starts at 0 with 3548576 bytes and the next block at
        // byte 1100000: 2448576 remain, so the first 1100000 are dropped and, in a long entry, as
        // many are read behind the rest.
        if (windowEnd < source_.Size() && windowEnd - byte < DLZ_BLOCK_INPUT) {
            window_.erase(window_.begin(),
                          window_.begin() + static_cast<std::ptrdiff_t>(byte - windowStart_));
            windowStart_ = byte;
            const std::size_t kept = window_.size();
            const std::uint64_t want =
                std::min<std::uint64_t>(DLZ_BLOCK_INPUT + DLZ_REFILL_STEP, source_.Size() - byte) -
                kept;
            window_.resize(kept + want);
            const std::int64_t got = source_.Read(io, byte + kept, static_cast<std::uint32_t>(want),
                                                  window_.data() + kept);
            if (got < 0) {
                broken_ = true;
                Fail(MountFault::DAMAGED, READ_FAILED);
                return false;
            }
        }
        auto bytes = std::make_shared<MountBytes>();
        std::uint64_t used = 0;
        // Blocks begin at any bit. For nextBit_ = 8003 the decoder gets the data from byte 1000
        // and starts at bit 3 of it.
        const std::int32_t result =
            DecodeBlock(window_.data() + (byte - windowStart_),
                        static_cast<std::uint32_t>(window_.size() - (byte - windowStart_)),
                        nextBit_ % 8, bytes.get(), &used);
        if (result == END_OF_STREAM) {
            ended_ = true;
            return true;
        }
        if (result != OK) {
            broken_ = true;
            Fail(MountFault::DAMAGED, DlzFailureText(result));
            return false;
        }
        // The block is recorded before Advance moves the frontier, because frontier_ is still the
        // offset of its first byte. Its index in blocks_ is also its piece number in the cache.
        blocks_.push_back({nextBit_, frontier_});
        Advance(bytes->data(), bytes->size());
        nextBit_ += used;
        shared_->cache.Put(id_, blocks_.size() - 1, std::move(bytes));
        return true;
    }

    // A block decoded before and since dropped from the cache: its input is known exactly.
    std::shared_ptr<const MountBytes> Redecode(CTorvex* io, std::size_t k) {
        const std::uint64_t begin = blocks_[k].bit / 8;
        // The next block's mark, or the frontier for the last known block, ends this one. An end
        // at bit 8001 rounds up to byte 1001, and the margin makes it 1009, clipped at the stored
        // size.
        const std::uint64_t endBit = k + 1 < blocks_.size() ? blocks_[k + 1].bit : nextBit_;
        // A few bytes past the block's end: the decoder may look ahead of its last bit.
        const std::uint64_t end = std::min<std::uint64_t>((endBit + 7) / 8 + 8, source_.Size());
        MountBytes input(end - begin);
        if (source_.Read(io, begin, static_cast<std::uint32_t>(input.size()), input.data()) < 0) {
            Fail(MountFault::DAMAGED, READ_FAILED);
            return nullptr;
        }
        auto bytes = std::make_shared<MountBytes>();
        std::uint64_t used = 0;
        const std::int32_t result =
            DecodeBlock(input.data(), static_cast<std::uint32_t>(input.size()), blocks_[k].bit % 8,
                        bytes.get(), &used);
        if (result != OK) {
            Fail(MountFault::DAMAGED, DlzFailureText(result));
            return nullptr;
        }
        shared_->cache.Put(id_, k, bytes);
        return bytes;
    }

    MountSource source_;
    std::vector<Block> blocks_;
    std::uint64_t nextBit_ = 0;
    bool ended_ = false;
    // Set when the first pass fails, as it can't go on past that point. Blocks recorded earlier
    // stay readable.
    bool broken_ = false;
    MountBytes window_;  // compressed bytes from windowStart_, for the first pass
    std::uint64_t windowStart_ = 0;
};

// ---- method 2: deflate -----------------------------------------------------------------------

class DeflateMountReader : public MountEntryReader {
  public:
    // The first pass keeps one inflate stream open across reads and cuts its output into spans.
    // Redecode uses a stream of its own, so rebuilding an old span leaves the first pass where it
    // was.
    DeflateMountReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared,
                       bool encrypted, const KeyState& keys)
        : MountEntryReader(entry, id, shared), source_(entry, encrypted, keys) {
        // Span 0 starts at the beginning of the stream, with no leftover bits and no earlier
        // output. Each later checkpoint is added by the span before it.
        points_.push_back(Checkpoint{});
    }

    ~DeflateMountReader() override {
        if (liveReady_) inflateEnd(&live_);
    }

  protected:
    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        std::uint32_t copied = 0;
        while (copied < length) {
            const std::uint64_t at = offset + copied;
            if (at >= frontier_) {
                if (ended_) break;
                if (broken_ || !DecodeNextSpan(io)) return -1;
                continue;
            }
            // When the stream goes on, points_ holds one entry more than known_: the start of a
            // span not decoded yet. The search is limited to the decoded ones.
            const auto next = std::upper_bound(
                points_.begin(), points_.begin() + known_, at,
                [](std::uint64_t value, const Checkpoint& point) { return value < point.out; });
            const std::size_t k = static_cast<std::size_t>(next - points_.begin()) - 1;
            std::shared_ptr<const MountBytes> bytes = shared_->cache.Find(id_, k);
            if (bytes == nullptr) {
                bytes = Redecode(io, k);
                if (bytes == nullptr) return -1;
            }
            const std::uint64_t inside = at - points_[k].out;
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length - copied, bytes->size() - inside));
            std::memcpy(out + copied, bytes->data() + inside, n);
            copied += n;
        }
        return copied;
    }

    bool DecodeToEnd(CTorvex* io) override {
        while (!ended_) {
            if (broken_ || !DecodeNextSpan(io)) return false;
        }
        return true;
    }

  private:
    // Where inflate may start again: a deflate block boundary.
    struct Checkpoint {
        std::uint64_t out = 0;  // decoded offset
        std::uint64_t in = 0;   // stored byte after the last one inflate took
        int bits = 0;           // bits of the byte before `in` still unused
        MountBytes window;      // the 32 KiB of output before `out`
    };

    static bool AtCheckpoint(const z_stream& stream) {
        // End of a block that is not the last.
        return (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0;
    }

    bool Broken(const char* reason) {
        broken_ = true;
        Fail(MountFault::DAMAGED, reason);
        return false;
    }

    // The first pass: one span from the live stream, to the first block boundary past
    // MOUNT_DEFLATE_SPAN bytes, or to the end.
    bool DecodeNextSpan(CTorvex* io) {
        if (!liveReady_) {
            // Negative window bits select raw deflate, without a zlib header or trailer; 15 stands
            // for the 32 KiB window.
            if (inflateInit2(&live_, -15) != Z_OK) return Broken("out of memory");
            liveReady_ = true;
        }
        auto span = std::make_shared<MountBytes>(MOUNT_DEFLATE_SPAN + 65536);
        std::size_t filled = 0;
        for (;;) {
            // live_.next_in points into input_, so the buffer is refilled only once inflate has
            // used all of it.
            if (live_.avail_in == 0 && liveIn_ < source_.Size()) {
                input_.resize(MOUNT_KEY_STEP);
                const std::int64_t got = source_.Read(io, liveIn_, MOUNT_KEY_STEP, input_.data());
                if (got <= 0) return Broken(READ_FAILED);
                liveIn_ += static_cast<std::uint64_t>(got);
                live_.next_in = input_.data();
                live_.avail_in = static_cast<uInt>(got);
            }
            // Leaves at least 64 KiB of output room for each call. A span may grow well past
            // MOUNT_DEFLATE_SPAN, since it can only end where a deflate block does.
            if (span->size() - filled < 65536) span->resize(span->size() * 2);
            live_.next_out = span->data() + filled;
            live_.avail_out = static_cast<uInt>(span->size() - filled);
            // Z_BLOCK makes inflate return at block boundaries, which is what lets the loop stop
            // at a place where decoding can restart.
            const int result = inflate(&live_, Z_BLOCK);
            filled = span->size() - live_.avail_out;
            if (result == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // No progress is fatal only when the stored data is used up before the final block
            // ended. Otherwise the next round supplies more input or room.
            if (result == Z_BUF_ERROR && live_.avail_in == 0 && liveIn_ >= source_.Size()) {
                return Broken("inflate failed (the data ends early)");
            }
            if (result != Z_OK && result != Z_BUF_ERROR) return Broken("inflate failed");
            if (filled >= MOUNT_DEFLATE_SPAN && AtCheckpoint(live_)) break;
        }
        span->resize(filled);
        const std::size_t k = known_;
        if (!ended_) {
            Checkpoint point;
            point.out = frontier_ + filled;
            // Input still waiting in the buffer is not part of this span: with 131072 bytes handed
            // over and 100 unused, the checkpoint lies at 130972.
            point.in = liveIn_ - live_.avail_in;
            // The low three bits of data_type count the unused bits of the last byte taken. They
            // belong to the next block and have to be supplied again on a restart.
            point.bits = live_.data_type & 7;
            // This branch is reached only with at least MOUNT_DEFLATE_SPAN bytes in the span, so
            // the full 32 KiB is available without looking at the span before.
            const std::size_t keep = std::min<std::size_t>(filled, DEFLATE_WINDOW);
            point.window.assign(span->end() - static_cast<std::ptrdiff_t>(keep), span->end());
            points_.push_back(std::move(point));
        }
        ++known_;
        Advance(span->data(), span->size());
        shared_->cache.Put(id_, k, std::move(span));
        return true;
    }

    // A span decoded before and since dropped from the cache, from its checkpoint.
    std::shared_ptr<const MountBytes> Redecode(CTorvex* io, std::size_t k) {
        const Checkpoint& point = points_[k];
        // The next checkpoint gives the span's end. Only the last span of a finished stream has
        // none, and it ends at the frontier.
        const std::uint64_t length =
            (k + 1 < points_.size() ? points_[k + 1].out : frontier_) - point.out;
        auto span = std::make_shared<MountBytes>(length);
        z_stream stream{};
        if (inflateInit2(&stream, -15) != Z_OK) {
            Fail(MountFault::DAMAGED, "out of memory");
            return nullptr;
        }
        bool ok = true;
        if (point.bits != 0) {
            std::uint8_t last = 0;
            // Deflate takes bits from the low end of a byte, so the unused ones are at the top.
            // With 3 bits left of 10110101, shifting right by 5 gives 101, which is primed before
            // the input from point.in on.
            ok = source_.Read(io, point.in - 1, 1, &last) == 1 &&
                 inflatePrime(&stream, point.bits, last >> (8 - point.bits)) == Z_OK;
        }
        if (ok && !point.window.empty()) {
            // Matches early in the span may refer to output before it; the saved window supplies
            // that history.
            ok = inflateSetDictionary(&stream, point.window.data(),
                                      static_cast<uInt>(point.window.size())) == Z_OK;
        }
        std::uint64_t in = point.in;
        MountBytes input(MOUNT_KEY_STEP);
        stream.next_out = span->data();
        stream.avail_out = static_cast<uInt>(length);
        // Stops as soon as the span is full, which for a middle span is before the stream's end.
        // Input read beyond that point is simply dropped.
        while (ok && stream.avail_out > 0) {
            if (stream.avail_in == 0) {
                const std::int64_t got = source_.Read(io, in, MOUNT_KEY_STEP, input.data());
                if (got <= 0) {
                    ok = false;
                    break;
                }
                in += static_cast<std::uint64_t>(got);
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(got);
            }
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) break;
            if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
        }
        // A span that comes out shorter than the first pass recorded is a failure, because the
        // copying code relies on its full length.
        ok = ok && stream.avail_out == 0;
        inflateEnd(&stream);
        if (!ok) {
            Fail(MountFault::DAMAGED, "inflate failed");
            return nullptr;
        }
        shared_->cache.Put(id_, k, span);
        return span;
    }

    MountSource source_;
    std::vector<Checkpoint> points_;  // points_[k]: where span k begins
    std::size_t known_ = 0;           // spans decoded by the first pass
    z_stream live_{};                 // the first pass, at frontier_
    bool liveReady_ = false;
    std::uint64_t liveIn_ = 0;  // stored bytes handed to live_
    MountBytes input_;
    bool ended_ = false;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<MountEntryReader> MakeMountReader(const EntryRecord& entry, std::uint64_t id,
                                                  MountShared* shared, const KeyState& keys) {
    // The flag decides whether the source deciphers at all; `keys` matters only when it is set.
    const bool encrypted = CTorvex::IsEncrypted(entry.flags) != 0;
    switch (entry.method) {
        case METHOD_STORED:
            return std::make_unique<StoredReader>(entry, id, shared, encrypted, keys);
        case METHOD_DLZ:
            return std::make_unique<DlzMountReader>(entry, id, shared, encrypted, keys);
        case METHOD_DEFLATE:
            return std::make_unique<DeflateMountReader>(entry, id, shared, encrypted, keys);
        default:
            return MakeFailingReader(entry, MountFault::UNSUPPORTED, "unknown compression method");
    }
}

std::unique_ptr<MountEntryReader> MakeFailingReader(const EntryRecord& entry, MountFault fault,
                                                    const std::string& reason) {
    return std::make_unique<FailingReader>(entry, fault, reason);
}
