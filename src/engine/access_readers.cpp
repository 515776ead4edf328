// See quill_mount_readers.h. The block-sorting frame has no block lengths and deflate no
// resumable points, so neither entry can be entered in the middle before it was decoded once
// up to there: the first pass (the frontier) always runs in order from the start, and records
// as it goes where later reads may enter. It is also the only place that sees every byte in
// order, so it carries the CRC: each piece's is taken on the thread that has the piece at hand
// and folded in, in order, with crc32_combine.
//
// The first pass belongs to one thread at a time (the pass thread, or a reader when no thread
// can be started), which alone touches the live decoder state. What it publishes under the
// reader's lock, piece by piece, is all that reads see: the pieces' starts, the frontier, the
// records from which a piece is made again. A reader copies only from published pieces, so
// nothing it returns was not decoded, and a failure of the pass ends the pass at the last piece
// that decoded.
//
// A block-sorting pass decodes several blocks side by side: beside the block at the frontier,
// whose start is known, it decodes from the next block marks found in the input after it
// (MountShared::decoderCount blocks in all, on the mount's own pool), and keeps each only if it
// begins exactly where the block before it ended. A mark pattern inside compressed data gives a
// block that is never kept.
#include "access_readers.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>

#include "dlz_blocks.h"
#include "engine_crc.h"
#include "platform_memory.h"
#include "platform_per_thread.h"

namespace {

// Compressed input in hand before a block is decoded at the frontier: more than the largest
// block can take, so a block that runs out of input ran out of the entry's.
constexpr std::uint32_t DLZ_BLOCK_INPUT = 2500000;
constexpr std::uint32_t DLZ_REFILL_STEP = 1024 * 1024;
constexpr std::uint32_t DEFLATE_WINDOW = 32768;
constexpr std::uint32_t DEFLATE_INPUT_STEP = 256 * 1024;
constexpr std::uint32_t STORED_CRC_STEP = 256 * 1024;
constexpr std::uint32_t UNIT_BLOCK = 2 * 1024 * 1024;
constexpr std::chrono::seconds PASS_LINGER(1);

// quill's fastest CRC-32, over lengths past what one call takes.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t count) {
    while (count > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 1u << 30));
        crc = QuillCrc32(crc, bytes, n);
        bytes += n;
        count -= n;
    }
    return crc;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint32_t PieceCrc(const MountPiece& piece) {
    std::uint32_t crc = 0;
    piece.Each(
        [&crc](const std::uint8_t* bytes, std::uint32_t count) { crc = Crc32(crc, bytes, count); });
    return crc;
}

const char READ_FAILED[] = "can't read the entry's data (a volume is missing or cut short)";

struct FreeLarge {
    void operator()(std::uint8_t* block) const { PlatformFreeLarge(block); }
};

}  // namespace

int MountDecoders(unsigned threads) {
    if (threads == MOUNT_THREADS_AUTO) {
        return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
    }
    return static_cast<int>(std::clamp(threads, 1u, 8u));
}

// ---- units and pieces --------------------------------------------------------------------------

MountUnits::~MountUnits() {
    for (void* block : blocks_)
        PlatformFreeLarge(block);
}

std::uint8_t* MountUnits::Take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (free_.empty()) {
        auto* block = static_cast<std::uint8_t*>(PlatformAllocLarge(UNIT_BLOCK));
        if (block == nullptr) return nullptr;
        blocks_.push_back(block);
        for (std::uint32_t at = 0; at < UNIT_BLOCK; at += MOUNT_UNIT)
            free_.push_back(block + (UNIT_BLOCK - MOUNT_UNIT - at));
    }
    std::uint8_t* unit = free_.back();
    free_.pop_back();
    return unit;
}

void MountUnits::Give(std::uint8_t* unit) {
    const std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(unit);
}

MountPiece::~MountPiece() {
    for (std::uint8_t* unit : parts_)
        units_->Give(unit);
}

std::uint8_t* MountPiece::Room(std::uint32_t* length) {
    if (size_ == Held()) {
        std::uint8_t* unit = units_->Take();
        if (unit == nullptr) return nullptr;
        parts_.push_back(unit);
    }
    const auto inside = static_cast<std::uint32_t>(size_ % MOUNT_UNIT);
    *length = MOUNT_UNIT - inside;
    return parts_[static_cast<std::size_t>(size_ / MOUNT_UNIT)] + inside;
}

void MountPiece::Copy(std::uint64_t from, std::uint64_t length, std::uint8_t* out) const {
    while (length > 0) {
        const auto inside = static_cast<std::uint32_t>(from % MOUNT_UNIT);
        const std::uint64_t n = std::min<std::uint64_t>(length, MOUNT_UNIT - inside);
        std::memcpy(out, parts_[static_cast<std::size_t>(from / MOUNT_UNIT)] + inside, n);
        out += n;
        from += n;
        length -= n;
    }
}

// ---- cache -------------------------------------------------------------------------------------

MountPieceRef MountCache::Find(std::uint64_t entry, std::uint64_t piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = where_.find({entry, piece});
    if (found == where_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void MountCache::Put(std::uint64_t entry, std::uint64_t piece, MountPieceRef bytes) {
    const std::uint64_t size = bytes->Held();
    if (size > capacity_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const Key key{entry, piece};
    if (where_.count(key) != 0) return;
    while (held_ + size > capacity_ && !order_.empty()) {
        held_ -= order_.back().second->Held();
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

// ---- ended threads -----------------------------------------------------------------------------

MountEndedThreads::~MountEndedThreads() {
    for (std::thread& thread : threads_)
        thread.join();
}

void MountEndedThreads::Add(std::thread thread) {
    std::vector<std::thread> earlier;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        earlier.swap(threads_);
        threads_.push_back(std::move(thread));
    }
    // They have ended, or need no lock to finish: the joins are short.
    for (std::thread& ended : earlier)
        ended.join();
}

// ---- stored bytes ------------------------------------------------------------------------------

MountSource::MountSource(const EntryRecord& entry, bool encrypted, const KeyState& start)
    : position_(entry.dataPosition),
      size_(entry.compressedSize),
      encrypted_(encrypted),
      keys_{start} {}

bool MountSource::ReadChunk(CTorvex* io, std::uint64_t chunk, MountBytes* out) {
    const std::uint64_t begin = chunk * MOUNT_KEY_STEP;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(MOUNT_KEY_STEP, size_ - begin));
    out->resize(n);
    if (io->Seek(position_ + begin) == 0 || io->Read(out->data(), n, nullptr) == 0) return false;
    io->keys = keys_[chunk];
    io->DecryptBuffer(n, out->data());
    if (keys_.size() == chunk + 1 && n == MOUNT_KEY_STEP) keys_.push_back(io->keys);
    return true;
}

std::int64_t MountSource::Read(CTorvex* io, std::uint64_t from, std::uint32_t length,
                               std::uint8_t* out, bool some) {
    if (from >= size_ || length == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size_ - from));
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
    static PerThread<MountBytes, struct SourceBytes> perThread;
    MountBytes& bytes = perThread.Get();
    // The keys at a byte are known only by deciphering everything before it once.
    const std::uint64_t first = from / MOUNT_KEY_STEP;
    const std::uint64_t last = (from + n - 1) / MOUNT_KEY_STEP;
    while (keys_.size() <= first) {
        if (!ReadChunk(io, keys_.size() - 1, &bytes)) return -1;
    }
    for (std::uint64_t chunk = first; chunk <= last; ++chunk) {
        if (!ReadChunk(io, chunk, &bytes)) {
            const std::uint64_t came =
                chunk * MOUNT_KEY_STEP > from ? chunk * MOUNT_KEY_STEP - from : 0;
            return some && came > 0 ? static_cast<std::int64_t>(came) : -1;
        }
        const std::uint64_t begin = chunk * MOUNT_KEY_STEP;
        const std::uint64_t lo = std::max(begin, from);
        const std::uint64_t hi = std::min(begin + bytes.size(), from + n);
        std::memcpy(out + (lo - from), bytes.data() + (lo - begin), hi - lo);
    }
    return n;
}

// ---- the common part ---------------------------------------------------------------------------

std::int64_t MountEntryReader::Fail(MountFault fault, const std::string& reason) {
    const std::lock_guard<std::mutex> hold(faultLock_);
    if (fault_ == MountFault::NONE) {
        fault_ = fault;
        reason_ = reason;
    }
    return -1;
}

MountFault MountEntryReader::Fault() const {
    const std::lock_guard<std::mutex> hold(faultLock_);
    return fault_;
}

std::string MountEntryReader::Reason() const {
    const std::lock_guard<std::mutex> hold(faultLock_);
    return reason_;
}

bool MountEntryReader::Verify(CTorvex* io) {
    if (verified_) return true;
    if (Fault() != MountFault::NONE) return false;
    std::uint64_t decoded = 0;
    std::uint32_t crc = 0;
    if (!DecodeToEnd(io, &decoded, &crc)) return false;
    if (decoded != entry_.uncompressedSize) {
        checkFailed_ = true;
        Fail(MountFault::SIZE, "size differs from recorded size");
        return false;
    }
    if (crc != entry_.crc) {
        checkFailed_ = true;
        Fail(MountFault::CRC, "invalid file CRC");
        return false;
    }
    verified_ = true;
    return true;
}

std::int64_t MountEntryReader::Read(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                                    std::uint8_t* out) {
    const MountFault fault = Fault();
    if (fault == MountFault::NO_PASSWORD || fault == MountFault::WRONG_PASSWORD ||
        fault == MountFault::UNSUPPORTED) {
        return -1;
    }
    // Damage that decoded without an error may lie anywhere in an entry whose check failed:
    // none of its bytes are known to be sound any more.
    if (checkFailed_) return -1;
    const std::uint64_t size = entry_.uncompressedSize;
    if (offset >= size || length == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    // The end of the entry is where its CRC and size are checked, before anything of the
    // last bytes is handed out.
    if (offset + n == size && !Verify(io)) return -1;
    const std::int64_t got = ReadDecoded(io, offset, n, out);
    if (got < 0) return -1;
    if (static_cast<std::uint32_t>(got) < n) {
        return Fail(MountFault::SIZE, "size differs from recorded size");
    }
    return got;
}

namespace {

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
    bool DecodeToEnd(CTorvex*, std::uint64_t*, std::uint32_t*) override { return false; }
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
        if (got < 0) return Fail(MountFault::READ, READ_FAILED);
        const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
        if (offset <= frontier_ && frontier_ < end) {
            Advance(out + (frontier_ - offset), end - frontier_);
        }
        return got;
    }

    bool DecodeToEnd(CTorvex* io, std::uint64_t* decoded, std::uint32_t* crc) override {
        MountBytes chunk(STORED_CRC_STEP);
        while (frontier_ < source_.Size()) {
            const std::int64_t got = source_.Read(io, frontier_, STORED_CRC_STEP, chunk.data());
            if (got <= 0) {
                Fail(MountFault::READ, READ_FAILED);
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

    MountSource source_;
    std::uint64_t frontier_ = 0;  // bytes taken into the CRC, in order from the start
    std::uint32_t crc_ = 0;
};

// ---- the first pass on its own thread -----------------------------------------------------------

class PassReader : public MountEntryReader {
  protected:
    PassReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared, unsigned threads)
        : MountEntryReader(entry, id, shared),
          startsThreads_(threads != 0),
          helperCount_(std::min(shared->decoderCount, MountDecoders(threads)) - 1),
          ahead_(std::min(MOUNT_AHEAD, shared->cache.Capacity() / 4)) {}

    // The pass: decodes what comes next and hands each piece to Publish, in order, and calls
    // End at the end of the data. False on a fault, after Fail.
    virtual bool Step(CTorvex* io) = 0;
    // Piece k again, for a reader, after the cache let it go.
    virtual MountPieceRef Redecode(CTorvex* io, std::size_t k) = 0;
    // The pass lets go of what it can read again (its input), while it waits for readers.
    virtual void Release() {}

    // The pass's next piece; `record` runs under the lock, to note how to make it again. Its
    // CRC comes to AddCrc, in the same order, before End.
    template <typename Record>
    void Publish(MountPieceRef piece, Record record) {
        const std::lock_guard<std::mutex> hold(lock_);
        record();
        starts_.push_back(frontier_);
        frontier_ += piece->Size();
        shared_->cache.Put(id_, starts_.size() - 1, std::move(piece));
        moved_.notify_all();
    }

    // The CRC of the next `length` bytes of the pass, taken on whichever thread had them.
    void AddCrc(std::uint32_t crc, std::uint64_t length) {
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(length)));
    }

    void End() {
        const std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        moved_.notify_all();
    }

    // Ends the pass thread; a leaf's destructor calls it before its own members go.
    void StopAhead() {
        std::thread running;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            running = std::move(thread_);  // unless the thread ended and handed itself on
        }
        demand_.notify_all();
        if (running.joinable()) running.join();
    }

    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        std::uint32_t copied = 0;
        while (copied < length) {
            const std::uint64_t at = offset + copied;
            std::unique_lock<std::mutex> hold(lock_);
            for (;;) {
                Want(offset + length, io, &hold);
                if (frontier_ > at || ended_ || broken_) break;
                if (running_) moved_.wait(hold);
            }
            if (at >= frontier_) {
                if (ended_) break;
                return -1;
            }
            const std::size_t k =
                static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                         starts_.begin()) -
                1;
            const std::uint64_t start = starts_[k];
            hold.unlock();
            MountPieceRef piece = shared_->cache.Find(id_, k);
            if (piece == nullptr) {
                piece = Redecode(io, k);
                if (piece == nullptr) return -1;
            }
            const std::uint64_t inside = at - start;
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length - copied, piece->Size() - inside));
            piece->Copy(inside, n, out + copied);
            copied += n;
        }
        return copied;
    }

    bool DecodeToEnd(CTorvex* io, std::uint64_t* decoded, std::uint32_t* crc) override {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            Want(UINT64_MAX, io, &hold);
            if (ended_ || broken_) break;
            if (running_) moved_.wait(hold);
        }
        if (!ended_) return false;
        *decoded = frontier_;
        *crc = crc_;
        return true;
    }

    std::mutex lock_;  // guards what Publish changes, and the leaves' records of pieces

  private:
    bool Wanted() const {
        return !stop_ && !ended_ && !broken_ && frontier_ < SaturatingAdd(wanted_, ahead_);
    }
    // A pass that is far enough ahead waits until a read has used up half its lead, rather than
    // wake for every read.
    bool Behind() const {
        return Wanted() && (frontier_ <= wanted_ || frontier_ < SaturatingAdd(wanted_, ahead_ / 2));
    }

    // Readers want the pass to reach `end`: starts the pass thread if it is not running.
    void Want(std::uint64_t end, CTorvex* io, std::unique_lock<std::mutex>* hold) {
        wanted_ = std::max(wanted_, end);
        if (!Behind()) return;
        if (running_) {
            demand_.notify_one();
            return;
        }
        running_ = true;
        if (startsThreads_) {
            try {
                thread_ = std::thread([this] { Ahead(); });
                return;
            } catch (const std::system_error&) {
            }
        }
        // No thread to be had, or none allowed: the reader takes one step itself.
        hold->unlock();
        const bool ok = Step(io);
        hold->lock();
        if (!ok) broken_ = true;
        running_ = false;
        moved_.notify_all();
    }

    void Ahead() {
        CTorvex io;
        const bool readable = io.ShareVolumes(*shared_->volumes) != 0;
        io.checkHook = shared_->volumes->checkHook;
        if (!readable) Fail(MountFault::READ, READ_FAILED);
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            while (Wanted()) {
                hold.unlock();
                const bool ok = readable && Step(&io);
                hold.lock();
                if (!ok) {
                    broken_ = true;
                    break;
                }
            }
            // A file read in order comes back for more soon; one read no further does not.
            if (!stop_ && !ended_ && !broken_ &&
                demand_.wait_for(hold, PASS_LINGER, [this] { return stop_ || Behind(); })) {
                continue;
            }
            hold.unlock();
            Release();
            hold.lock();
            if (!Behind()) break;
        }
        running_ = false;
        if (thread_.joinable()) shared_->ended.Add(std::move(thread_));
        moved_.notify_all();
    }

  protected:
    const bool startsThreads_;  // false: the pass runs on the readers' threads, no helpers
    const int helperCount_;     // threads beside the pass's that decode blocks

  private:
    const std::uint64_t ahead_;
    std::condition_variable moved_;      // the frontier moved, or the pass ended or failed
    std::condition_variable demand_;     // a reader wants more of a waiting pass
    std::vector<std::uint64_t> starts_;  // decoded offset of each published piece
    std::uint64_t frontier_ = 0;         // bytes published, in order from the start
    std::uint64_t wanted_ = 0;           // the furthest byte a reader asked for
    std::uint32_t crc_ = 0;              // AddCrc's; the pass alone writes it
    bool ended_ = false;
    bool broken_ = false;
    bool running_ = false;  // a thread (or a reader) owns the pass
    bool stop_ = false;
    std::thread thread_;  // the pass thread while running_; it hands itself on as it ends
};

// ---- method 1: block-sorting -------------------------------------------------------------------

}  // namespace

// Decoders with their link arrays. Few of them exist (a block's scratch is megabytes), shared by
// all entries of one mount; a block takes one for the time it is decoded and written out.
class MountDecoderPool {
  public:
    struct Slot {
        DlzStream stream{};
        std::uint32_t* links = nullptr;
        bool ready = false;
        bool busy = false;
    };

    explicit MountDecoderPool(int count) : slots_(static_cast<std::size_t>(count)) {}

    // When every reader of the mount and its threads have ended.
    ~MountDecoderPool() {
        for (Slot& slot : slots_) {
            if (slot.ready) DlzDecompressEnd(&slot.stream);
            PlatformFreeLarge(slot.links);
        }
    }

    Slot* Acquire() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            for (Slot& slot : slots_) {
                if (slot.busy) continue;
                if (!Ready(&slot)) return nullptr;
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
        freed_.notify_one();
    }

  private:
    // lock_ held: the slot's decoder and link array, made on first use; false when memory
    // runs out.
    static bool Ready(Slot* slot) {
        if (slot->ready) return true;
        if (slot->links == nullptr) {
            slot->links = static_cast<std::uint32_t*>(
                PlatformAllocLarge(DLZ_LINK_WORDS * sizeof(std::uint32_t)));
            if (slot->links == nullptr) return false;
        }
        if (DlzDecompressInit(&slot->stream, 0, 0) != OK) return false;
        slot->ready = true;
        return true;
    }

    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<Slot> slots_;
};

MountShared::MountShared(std::uint64_t cacheBytes, const CTorvex* volumesOwner)
    : decoderCount(MountDecoders(MOUNT_THREADS_AUTO)),
      decoders(std::make_unique<MountDecoderPool>(decoderCount)),
      cache(cacheBytes),
      volumes(volumesOwner) {}

MountShared::~MountShared() = default;

namespace {

MountFault DlzFault(std::int32_t code) {
    return code == MEM_ERROR ? MountFault::MEMORY : MountFault::DAMAGED;
}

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

// One block from `bit` of data[0..size); its output into *out.
std::int32_t DecodeBlock(MountDecoderPool* pool, const std::uint8_t* data, std::uint32_t size,
                         std::uint64_t bit, MountPiece* out, std::uint64_t* bitsUsed) {
    MountDecoderPool::Slot* slot = pool->Acquire();
    if (slot == nullptr) return MEM_ERROR;
    DlzStream& stream = slot->stream;
    std::int32_t result = DlzBlockStart(&stream, data, size, bit, slot->links);
    if (result == OK) result = DlzBlockDecode(&stream, bitsUsed);
    while (result == OK) {
        std::uint32_t room = 0;
        stream.outputNext = out->Room(&room);
        if (stream.outputNext == nullptr) {
            result = MEM_ERROR;
            break;
        }
        stream.outputLeft = room;
        const bool done = DlzBlockWrite(&stream);
        out->Grew(room - stream.outputLeft);
        if (done) break;
    }
    pool->Release(slot);
    return result;
}

// The pass over a block-sorting entry. Blocks are tasks in the order of their marks in the
// input, from the frontier's block on; the pass thread and decoderCount - 1 helpers take the
// earliest task not yet taken, so no decoder waits for another while there is a block to
// decode. The pass publishes the task at the frontier once it is done, if it begins exactly
// there; a task the frontier passed is dropped.
//
// The input lies in windows of compressed bytes that only grow at their end while tasks read
// them; a full window is replaced by a fresh one holding the bytes from the frontier on, and
// kept while a task still reads it. A task is made only with DLZ_BLOCK_INPUT bytes in hand
// after its mark (or the rest of the entry), so one that runs out of input ran out of the
// entry's, and one that fails at the frontier failed as the sequential decoder would.
class DlzMountReader : public PassReader {
  public:
    DlzMountReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared, bool encrypted,
                   const KeyState& keys, unsigned threads)
        : PassReader(entry, id, shared, threads), source_(entry, encrypted, keys) {}

    ~DlzMountReader() override {
        StopAhead();
        Release();  // a reader that stepped the pass itself may have started helpers
    }

  protected:
    bool Step(CTorvex* io) override {
        if (!Refill(io)) {
            Fail(MountFault::READ, READ_FAILED);
            return false;
        }
        std::unique_lock<std::mutex> hold(passLock_);
        StartHelpers();
        Scan();
        // The frontier's block begins at a mark, unless it is the end mark or damage: then it
        // is decoded from there all the same.
        if (tasks_.empty() || tasks_.front()->bit != nextBit_) {
            tasks_.push_front(std::make_shared<Task>(nextBit_, window_, windowSize_));
            work_.notify_all();
        }
        const std::shared_ptr<Task> head = tasks_.front();
        while (head->state != TaskState::DONE) {
            std::shared_ptr<Task> task = Earliest();
            if (task == nullptr) {
                done_.wait(hold);
                continue;
            }
            Run(task.get(), &hold);
        }
        tasks_.pop_front();
        hold.unlock();
        if (head->result == END_OF_STREAM) {
            End();
            return true;
        }
        if (head->result != OK) {
            if (head->result == UNEXPECTED_EOF && inputCut_) {
                Fail(MountFault::READ, READ_FAILED);
            } else {
                Fail(DlzFault(head->result), DlzFailureText(head->result));
            }
            return false;
        }
        const Block block{nextBit_, nextBit_ + head->used};
        nextBit_ = block.endBit;
        AddCrc(head->crc, head->piece->Size());
        Publish(std::move(head->piece), [this, block] { blocks_.push_back(block); });
        hold.lock();
        while (!tasks_.empty() && tasks_.front()->bit < nextBit_)
            tasks_.pop_front();
        return true;
    }

    // A block decoded before and since dropped from the cache: its input is known exactly.
    MountPieceRef Redecode(CTorvex* io, std::size_t k) override {
        Block block{};
        {
            const std::lock_guard<std::mutex> hold(lock_);
            block = blocks_[k];
        }
        const std::uint64_t begin = block.bit / 8;
        // A few bytes past the block's end: the decoder may look ahead of its last bit.
        const std::uint64_t end =
            std::min<std::uint64_t>((block.endBit + 7) / 8 + 8, source_.Size());
        // Kept by the thread: a fresh megabyte each time would cost its page faults each time.
        static PerThread<MountBytes, struct RedecodeInput> perThread;
        MountBytes& input = perThread.Get();
        input.resize(end - begin);
        if (source_.Read(io, begin, static_cast<std::uint32_t>(input.size()), input.data()) < 0) {
            Fail(MountFault::READ, READ_FAILED);
            return nullptr;
        }
        auto piece = std::make_shared<MountPiece>(&shared_->units);
        std::uint64_t used = 0;
        const std::int32_t result = DecodeBlock(shared_->decoders.get(), input.data(),
                                                static_cast<std::uint32_t>(input.size()),
                                                block.bit % 8, piece.get(), &used);
        if (result != OK) {
            Fail(DlzFault(result), DlzFailureText(result));
            return nullptr;
        }
        shared_->cache.Put(id_, k, piece);
        return piece;
    }

    // Helpers end, tasks and windows go; the next Step reads its input again.
    void Release() override {
        {
            const std::lock_guard<std::mutex> hold(passLock_);
            stopHelpers_ = true;
        }
        work_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
        helpers_.clear();
        stopHelpers_ = false;
        tasks_.clear();
        scanFrom_ = 0;
        window_.reset();
        windowSize_ = 0;
    }

  private:
    struct Block {
        std::uint64_t bit;     // where its mark begins
        std::uint64_t endBit;  // where the next mark begins
    };

    struct Window {
        std::unique_ptr<std::uint8_t, FreeLarge> bytes;
        std::uint64_t base = 0;  // entry byte of bytes[0]
    };

    enum class TaskState { PENDING, RUNNING, DONE };

    struct Task {
        Task(std::uint64_t at, std::shared_ptr<Window> in, std::uint32_t inSize)
            : bit(at), window(std::move(in)), size(inSize) {}
        const std::uint64_t bit;
        const std::shared_ptr<const Window> window;
        const std::uint32_t size;  // bytes of the window it may read
        TaskState state = TaskState::PENDING;
        std::int32_t result = DATA_ERROR;
        std::uint64_t used = 0;
        std::uint32_t crc = 0;  // of the piece
        std::shared_ptr<MountPiece> piece;
    };

    // Room for the input a task needs and two steps more, so that a window is replaced only
    // every few blocks; in whole 2 MB pages.
    std::uint32_t WindowCapacity() const {
        const std::uint32_t bytes =
            DLZ_BLOCK_INPUT +
            static_cast<std::uint32_t>(shared_->decoderCount + 2) * DLZ_REFILL_STEP;
        return (bytes + UNIT_BLOCK - 1) / UNIT_BLOCK * UNIT_BLOCK;
    }

    // passLock_ held: the earliest task nobody has taken.
    std::shared_ptr<Task> Earliest() const {
        for (const std::shared_ptr<Task>& task : tasks_) {
            if (task->state == TaskState::PENDING) return task;
        }
        return nullptr;
    }

    // passLock_ held on entry and on return, not while decoding.
    void Run(Task* task, std::unique_lock<std::mutex>* hold) {
        task->state = TaskState::RUNNING;
        hold->unlock();
        auto piece = std::make_shared<MountPiece>(&shared_->units);
        std::uint64_t used = 0;
        const std::uint64_t skip = task->bit / 8 - task->window->base;
        const std::int32_t result = DecodeBlock(
            shared_->decoders.get(), task->window->bytes.get() + skip,
            static_cast<std::uint32_t>(task->size - skip), task->bit % 8, piece.get(), &used);
        // Here, so that the decoders share the CRC's work.
        const std::uint32_t crc = result == OK ? PieceCrc(*piece) : 0;
        hold->lock();
        task->crc = crc;
        task->result = result;
        task->used = used;
        task->piece = std::move(piece);
        task->state = TaskState::DONE;
        done_.notify_all();
    }

    void Help() {
        std::unique_lock<std::mutex> hold(passLock_);
        for (;;) {
            std::shared_ptr<Task> task;
            work_.wait(hold, [&] { return stopHelpers_ || (task = Earliest()) != nullptr; });
            if (stopHelpers_) return;
            Run(task.get(), &hold);
        }
    }

    // passLock_ held.
    void StartHelpers() {
        if (!startsThreads_) return;
        while (static_cast<int>(helpers_.size()) < helperCount_) {
            try {
                helpers_.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                return;  // fewer helpers; the pass thread decodes the rest
            }
        }
    }

    // passLock_ held: tasks for the marks after the last one found, while each has its input
    // and no more than one per decoder waits.
    void Scan() {
        const std::uint64_t windowEnd = window_->base + windowSize_;
        const bool whole = windowEnd >= source_.Size();
        std::uint64_t from = std::max(scanFrom_, nextBit_ + 1);
        while (tasks_.size() < static_cast<std::size_t>(shared_->decoderCount) + 1) {
            const std::int64_t mark =
                DlzFindBlockMark(window_->bytes.get(), static_cast<std::uint64_t>(windowSize_) * 8,
                                 from - window_->base * 8);
            if (mark < 0) {
                // A mark may still begin in the last 31 bits.
                from = std::max(from, (windowEnd * 8 >= 31 ? windowEnd * 8 - 31 : 0));
                break;
            }
            const std::uint64_t bit = window_->base * 8 + static_cast<std::uint64_t>(mark);
            if (!whole && bit / 8 + DLZ_BLOCK_INPUT > windowEnd) break;
            tasks_.push_back(std::make_shared<Task>(bit, window_, windowSize_));
            from = bit + 1;
        }
        scanFrom_ = from;
        work_.notify_all();
    }

    // Input from the frontier's byte: DLZ_BLOCK_INPUT and a step more per decoder, or to the
    // end of the entry. Read without passLock_: tasks read only the bytes they were given.
    bool Refill(CTorvex* io) {
        inputCut_ = false;
        const auto steps = static_cast<std::uint64_t>(shared_->decoderCount);
        const std::uint64_t byte = nextBit_ / 8;
        const std::uint64_t want = std::min<std::uint64_t>(
            byte + DLZ_BLOCK_INPUT + steps * DLZ_REFILL_STEP, source_.Size());
        std::uint64_t windowEnd = window_ == nullptr ? 0 : window_->base + windowSize_;
        if (window_ != nullptr && windowEnd >= want) return true;
        if (window_ == nullptr || want - window_->base > WindowCapacity()) {
            // The old one goes once the last task reading it is done.
            auto fresh = std::make_shared<Window>();
            fresh->bytes.reset(static_cast<std::uint8_t*>(PlatformAllocLarge(WindowCapacity())));
            if (fresh->bytes == nullptr) return false;
            std::uint32_t kept = 0;
            if (window_ != nullptr && windowEnd > byte) {
                kept = static_cast<std::uint32_t>(windowEnd - byte);
                std::memcpy(fresh->bytes.get(), window_->bytes.get() + (byte - window_->base),
                            kept);
            }
            fresh->base = byte;
            const std::lock_guard<std::mutex> hold(passLock_);
            window_ = std::move(fresh);
            windowSize_ = kept;
            windowEnd = byte + kept;
            scanFrom_ = std::max(scanFrom_, byte * 8);
        }
        const auto count = static_cast<std::uint32_t>(want - windowEnd);
        // A volume missing further on still leaves the blocks before it to decode.
        const std::int64_t got = source_.Read(
            io, windowEnd, count, window_->bytes.get() + (windowEnd - window_->base), true);
        inputCut_ = got < static_cast<std::int64_t>(count);
        if (got > 0) {
            const std::lock_guard<std::mutex> hold(passLock_);
            windowSize_ += static_cast<std::uint32_t>(got);
        }
        return window_->base + windowSize_ > byte;
    }

    MountSource source_;
    std::vector<Block> blocks_;  // one per published piece; under lock_
    // The pass's own.
    std::uint64_t nextBit_ = 0;
    std::uint64_t scanFrom_ = 0;  // bits before it were looked at for marks
    bool inputCut_ = false;       // the volumes gave less input than the last Refill asked for
    std::vector<std::thread> helpers_;
    // Under passLock_ (the pass thread changes them; helpers read the tasks).
    std::mutex passLock_;
    std::condition_variable work_;             // a task to take, or helpers to stop
    std::condition_variable done_;             // a task is done
    std::deque<std::shared_ptr<Task>> tasks_;  // in mark order
    std::shared_ptr<Window> window_;
    std::uint32_t windowSize_ = 0;
    bool stopHelpers_ = false;
};

// ---- method 2: deflate -----------------------------------------------------------------------

class DeflateMountReader : public PassReader {
  public:
    DeflateMountReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared,
                       bool encrypted, const KeyState& keys, unsigned threads)
        : PassReader(entry, id, shared, threads), source_(entry, encrypted, keys) {}

    ~DeflateMountReader() override {
        StopAhead();
        if (liveReady_) inflateEnd(&live_);
    }

  protected:
    // One span from the live stream, to the first block boundary past MOUNT_DEFLATE_SPAN
    // bytes, or to the end.
    bool Step(CTorvex* io) override {
        if (!liveReady_) {
            if (!Resume(io, start_, &live_)) return false;
            liveReady_ = true;
            liveIn_ = start_.in;
        }
        auto span = std::make_shared<MountPiece>(&shared_->units);
        bool ended = false;
        for (;;) {
            if (live_.avail_in == 0 && liveIn_ < source_.Size()) {
                input_.resize(DEFLATE_INPUT_STEP);
                const std::int64_t got =
                    source_.Read(io, liveIn_, DEFLATE_INPUT_STEP, input_.data());
                if (got <= 0) return Broken(READ_FAILED, MountFault::READ);
                liveIn_ += static_cast<std::uint64_t>(got);
                live_.next_in = input_.data();
                live_.avail_in = static_cast<uInt>(got);
            }
            std::uint32_t room = 0;
            live_.next_out = span->Room(&room);
            if (live_.next_out == nullptr) return Broken("out of memory", MountFault::MEMORY);
            live_.avail_out = room;
            const int result = inflate(&live_, Z_BLOCK);
            span->Grew(room - live_.avail_out);
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result == Z_BUF_ERROR && live_.avail_in == 0 && liveIn_ >= source_.Size()) {
                return Broken("inflate failed (the data ends early)");
            }
            if (result != Z_OK && result != Z_BUF_ERROR) return Broken("inflate failed");
            if (span->Size() >= MOUNT_DEFLATE_SPAN && AtCheckpoint(live_)) break;
        }
        Checkpoint next;
        if (!ended) {
            next.in = liveIn_ - live_.avail_in;
            next.bits = live_.data_type & 7;
            const std::uint64_t keep = std::min<std::uint64_t>(span->Size(), DEFLATE_WINDOW);
            next.window.resize(keep);
            span->Copy(span->Size() - keep, keep, next.window.data());
        }
        if (span->Size() > 0) {
            Span made{std::move(start_), span->Size()};
            next.out = made.start.out + made.length;
            // Here, while the span is still in this core's cache.
            AddCrc(PieceCrc(*span), span->Size());
            Publish(std::move(span), [this, &made] { spans_.push_back(std::move(made)); });
        }
        start_ = std::move(next);
        if (ended) End();
        return true;
    }

    // A span decoded before and since dropped from the cache, from its checkpoint.
    MountPieceRef Redecode(CTorvex* io, std::size_t k) override {
        Span span;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            span = spans_[k];
        }
        const Checkpoint& point = span.start;
        auto piece = std::make_shared<MountPiece>(&shared_->units);
        z_stream stream{};
        if (!Resume(io, point, &stream)) return nullptr;
        bool ok = true;
        std::uint64_t in = point.in;
        MountBytes input(MOUNT_KEY_STEP);
        while (ok && piece->Size() < span.length) {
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
            std::uint32_t room = 0;
            stream.next_out = piece->Room(&room);
            if (stream.next_out == nullptr) {
                ok = false;
                break;
            }
            room = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(room, span.length - piece->Size()));
            stream.avail_out = room;
            const int result = inflate(&stream, Z_NO_FLUSH);
            piece->Grew(room - stream.avail_out);
            if (result == Z_STREAM_END) break;
            if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
        }
        ok = ok && piece->Size() == span.length;
        inflateEnd(&stream);
        if (!ok) {
            Fail(MountFault::DAMAGED, "inflate failed");
            return nullptr;
        }
        shared_->cache.Put(id_, k, piece);
        return piece;
    }

    // The pass's input and inflate state go while it waits for readers or once it is over (a
    // quarter of a megabyte an entry, for as long as the mount lives); the next Step takes up
    // again from start_.
    void Release() override {
        if (liveReady_) inflateEnd(&live_);
        liveReady_ = false;
        MountBytes().swap(input_);
    }

  private:
    // Where inflate may start again: a deflate block boundary.
    struct Checkpoint {
        std::uint64_t out = 0;  // decoded offset
        std::uint64_t in = 0;   // stored byte after the last one inflate took
        int bits = 0;           // bits of the byte before `in` still unused
        MountBytes window;      // the 32 KiB of output before `out`
    };
    struct Span {
        Checkpoint start;
        std::uint64_t length = 0;
    };

    static bool AtCheckpoint(const z_stream& stream) {
        // End of a block that is not the last.
        return (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0;
    }

    bool Broken(const char* reason, MountFault fault = MountFault::DAMAGED) {
        Fail(fault, reason);
        return false;
    }

    // *stream made ready to inflate from `point`; false, after Fail, when it can't be.
    bool Resume(CTorvex* io, const Checkpoint& point, z_stream* stream) {
        *stream = z_stream{};
        if (inflateInit2(stream, -15) != Z_OK) return Broken("out of memory", MountFault::MEMORY);
        bool ok = true;
        if (point.bits != 0) {
            std::uint8_t last = 0;
            ok = source_.Read(io, point.in - 1, 1, &last) == 1 &&
                 inflatePrime(stream, point.bits, last >> (8 - point.bits)) == Z_OK;
        }
        if (ok && !point.window.empty()) {
            ok = inflateSetDictionary(stream, point.window.data(),
                                      static_cast<uInt>(point.window.size())) == Z_OK;
        }
        if (ok) return true;
        inflateEnd(stream);
        return Broken("inflate failed");
    }

    MountSource source_;
    std::vector<Span> spans_;  // one per published piece; under lock_
    // The pass's own.
    Checkpoint start_;  // where the next span begins
    z_stream live_{};   // at the frontier
    bool liveReady_ = false;
    std::uint64_t liveIn_ = 0;  // stored bytes handed to live_
    MountBytes input_;
};

}  // namespace

std::unique_ptr<MountEntryReader> MakeMountReader(const EntryRecord& entry, std::uint64_t id,
                                                  MountShared* shared, const KeyState& keys,
                                                  unsigned threads) {
    const bool encrypted = CTorvex::IsEncrypted(entry.flags) != 0;
    switch (entry.method) {
        case METHOD_STORED:
            return std::make_unique<StoredReader>(entry, id, shared, encrypted, keys);
        case METHOD_DLZ:
            return std::make_unique<DlzMountReader>(entry, id, shared, encrypted, keys, threads);
        case METHOD_DEFLATE:
            return std::make_unique<DeflateMountReader>(entry, id, shared, encrypted, keys,
                                                        threads);
        default:
            return MakeFailingReader(entry, MountFault::UNSUPPORTED, "unknown compression method");
    }
}

std::unique_ptr<MountEntryReader> MakeFailingReader(const EntryRecord& entry, MountFault fault,
                                                    const std::string& reason) {
    return std::make_unique<FailingReader>(entry, fault, reason);
}
