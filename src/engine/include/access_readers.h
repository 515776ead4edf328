// Reading an entry's bytes at any offset, for `quill mount`, without decoding from the start
// each time. One reader per entry, made on its first read and kept while the mount lives, so
// what one read learnt (where blocks begin, the inflate state at checkpoints, the cipher's keys
// along the data) serves every later read:
//
// - stored: positional reads from the volumes;
// - block-sorting: each block's starting bit and decoded offset, recorded when the block is
//   first decoded; a read decodes only the blocks it touches (a block's output is cut into
//   pieces of at most ACCESS_BLOCK_PIECE bytes, so that a block of runs costs no more memory
//   than one of text);
// - deflate: a checkpoint every ACCESS_DEFLATE_SPAN bytes of output (input position, the bits of
//   the last byte not yet used, the 32 KiB window), from which inflate resumes;
// - encrypted: the cipher's 12-byte key state every ACCESS_KEY_STEP bytes of stored data.
//
// Decoded pieces (blocks, spans between checkpoints) go into one cache shared by all entries,
// bounded in bytes. The first pass over an entry always runs from its start, so the CRC-32 is
// taken along it; a read that reaches the entry's end waits for it and fails if the entry's
// CRC or recorded size does not hold, and so does every read after it. Nothing is handed out
// that did not decode.
//
// The first pass of a block-sorting or deflate entry runs on a thread of its own, up to
// ACCESS_AHEAD bytes past the furthest byte asked for (within one long read, past the byte
// being copied), so a file read through in order finds its next bytes decoded while the kernel
// still copies the last ones. Reads wait for it; it stops when it is far enough ahead and starts
// again when a read comes near.
//
// One job per file: access_units.cpp (the memory of pieces), access_cache.cpp,
// access_ended_threads.cpp, access_source.cpp (stored bytes and the cipher's checkpoints),
// access_entry_reader.cpp (the CRC and size check at the end, the choice of reader by method),
// access_stored.cpp, access_pass.h (the first pass), access_decoder_pool.cpp,
// access_block_sorting.cpp and access_deflate.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "torvex.h"

using AccessBytes = std::vector<std::uint8_t>;

constexpr std::uint32_t ACCESS_KEY_STEP = 64 * 1024;
constexpr std::uint32_t ACCESS_DEFLATE_SPAN = 1024 * 1024;
// How far the first pass runs past the furthest byte read (at most a quarter of the cache, so
// that what it decodes ahead is still there when the reader arrives).
constexpr std::uint64_t ACCESS_AHEAD = 4 * 1024 * 1024;
// Decoded pieces are made of units this long, cut from 2 MB blocks of memory.
constexpr std::uint32_t ACCESS_UNIT = 128 * 1024;
// A block-sorting block's output is cut into pieces of at most this many bytes. A block of
// ordinary data decodes to about 900 KB and is one piece; a block of runs decodes to up to
// about 45 MB from a few bytes, and whole it would be what a first pass's decoders, and each
// read of it, hold besides the cache.
constexpr std::uint32_t ACCESS_BLOCK_PIECE = 8 * ACCESS_UNIT;

// The threads value that asks for one decoder per processor core (at least 2, at most 8).
constexpr unsigned ACCESS_THREADS_AUTO = static_cast<unsigned>(-1);

// Block-sorting decoders for `threads` (ACCESS_THREADS_AUTO: one per core, at least 2; 0 or 1:
// one), each with about 4.6 MB of scratch, never more than 8. The first pass of a
// block-sorting entry decodes that many blocks side by side.
int AccessDecoders(unsigned threads);

class AccessDecoderPool;

// The memory of decoded pieces. Fresh memory costs a page fault per 4 KB page when first
// touched, which on a virtual machine costs about as much as inflating the page; so units come
// from 2 MB blocks that can be single huge pages, and a unit given back is used again rather
// than returned to the system. What it holds is bounded by the cache plus the pieces being
// decoded and read at the moment, and those a block-sorting pass's tasks hold until the
// frontier reaches them (a piece each and 4 MiB a pass, access_block_sorting.cpp).
class AccessUnits {
  public:
    AccessUnits() = default;
    ~AccessUnits();
    AccessUnits(const AccessUnits&) = delete;
    AccessUnits& operator=(const AccessUnits&) = delete;
    std::uint8_t* Take();  // null when memory runs out
    void Give(std::uint8_t* unit);

  private:
    std::mutex lock_;
    std::vector<std::uint8_t*> free_;
    std::vector<void*> blocks_;
};

// One decoded piece, filled once at its end and then only read.
class AccessPiece {
  public:
    explicit AccessPiece(AccessUnits* units) : units_(units) {}
    ~AccessPiece();
    AccessPiece(const AccessPiece&) = delete;
    AccessPiece& operator=(const AccessPiece&) = delete;

    // Room for more bytes at the end, *length of them; null when memory runs out. Grew(n)
    // then says how many were written there.
    std::uint8_t* Room(std::uint32_t* length);
    void Grew(std::uint32_t count) { size_ += count; }

    std::uint64_t Size() const { return size_; }
    std::uint64_t Held() const { return static_cast<std::uint64_t>(parts_.size()) * ACCESS_UNIT; }
    void Copy(std::uint64_t from, std::uint64_t length, std::uint8_t* out) const;
    // visit(bytes, count) over the piece's bytes in order.
    template <typename Visit>
    void Each(Visit visit) const {
        for (std::size_t i = 0; i * ACCESS_UNIT < size_; ++i) {
            const std::uint64_t rest = size_ - i * static_cast<std::uint64_t>(ACCESS_UNIT);
            visit(parts_[i],
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, ACCESS_UNIT)));
        }
    }

  private:
    AccessUnits* units_;
    std::vector<std::uint8_t*> parts_;
    std::uint64_t size_ = 0;
};

using AccessPieceRef = std::shared_ptr<const AccessPiece>;

// Decoded pieces of all entries, least recently used out first, counted by the memory they
// hold. A piece larger than the whole cache is not kept.
class AccessCache {
  public:
    explicit AccessCache(std::uint64_t capacity) : capacity_(capacity) {}
    AccessPieceRef Find(std::uint64_t entry, std::uint64_t piece);
    void Put(std::uint64_t entry, std::uint64_t piece, AccessPieceRef bytes);
    std::uint64_t Held() const;
    std::uint64_t Capacity() const { return capacity_; }

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    using Order = std::list<std::pair<Key, AccessPieceRef>>;
    mutable std::mutex lock_;
    std::uint64_t capacity_;
    std::uint64_t held_ = 0;
    Order order_;  // most recent first
    std::map<Key, Order::iterator> where_;
};

// Why a read failed, for the log and the error number.
enum class AccessFault {
    NONE,
    NO_PASSWORD,     // EACCES
    WRONG_PASSWORD,  // EACCES
    DAMAGED,         // EIO: the packed data does not decode
    UNSUPPORTED,     // EIO: a compression method we don't know
    CRC,             // EIO: all of it decoded, and the CRC-32 is wrong
    SIZE,            // EIO: it decoded to another length than it records
    READ,            // EIO: a volume can't be read, or ends before the data does
    MEMORY,          // EIO: memory ran out
};

// The stored bytes of one entry, deciphered when it is encrypted. Safe to call from several
// threads, each with its own CTorvex; the calls take turns.
class AccessSource {
  public:
    AccessSource(const EntryRecord& entry, bool encrypted, const KeyState& start);
    // Up to `length` bytes from `from` (clipped at the compressed size) into out. Returns the
    // count; -1 when the volumes could not deliver them. With `some`, a read that the volumes
    // fail part of the way (a volume missing) gives the bytes before the failure, and -1 only
    // when there are none.
    std::int64_t Read(CTorvex* io, std::uint64_t from, std::uint32_t length, std::uint8_t* out,
                      bool some = false);
    std::uint64_t Size() const { return size_.load(std::memory_order_relaxed); }
    // Lets reads go on past the compressed size, up to `size` bytes from the entry's start;
    // false when that is no further than they reach already.
    bool ReachTo(std::uint64_t size);

  private:
    bool ReadChunk(CTorvex* io, std::uint64_t chunk, AccessBytes* out);

    std::mutex lock_;
    std::uint64_t position_;
    std::atomic<std::uint64_t> size_;  // grows once at most, while other threads read
    bool encrypted_;
    std::vector<KeyState> keys_;  // keys_[k]: the state at byte k * ACCESS_KEY_STEP
};

// First-pass threads that have ended. A thread not joined keeps its stack, and an entry's
// reader lives as long as the mount: so each is joined when the next one ends, and the last
// when the mount ends, rather than by its entry's reader.
class AccessEndedThreads {
  public:
    AccessEndedThreads() = default;
    ~AccessEndedThreads();
    AccessEndedThreads(const AccessEndedThreads&) = delete;
    AccessEndedThreads& operator=(const AccessEndedThreads&) = delete;
    // From the thread itself, among the last things it does; it must touch nothing but its
    // own locals after it let go of its reader's lock.
    void Add(std::thread thread);

  private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

// What the readers of one mount share. Declared in this order so that the cache lets go of
// its pieces before their units go, and the ended threads are joined first of all.
struct AccessShared {
    AccessShared(std::uint64_t cacheBytes, const CTorvex* volumesOwner);
    ~AccessShared();
    AccessShared(const AccessShared&) = delete;
    AccessShared& operator=(const AccessShared&) = delete;
    const int decoderCount;  // AccessDecoders(ACCESS_THREADS_AUTO)
    // This mount's block-sorting decoders, which every block of every entry takes turns on;
    // each is made on its first use, so a mount read on one thread makes one.
    std::unique_ptr<AccessDecoderPool> decoders;
    AccessUnits units;
    AccessCache cache;
    const CTorvex* volumes;  // the first pass reads through a CTorvex sharing these volumes
    AccessEndedThreads ended;
};

class AccessReader {
  public:
    virtual ~AccessReader() = default;
    // Bytes [offset, offset + length) of the entry, clipped at its recorded size. Returns the
    // count, or -1 with Fault()/Reason() saying why. One call at a time per reader.
    std::int64_t Read(CTorvex* io, std::uint64_t offset, std::uint32_t length, std::uint8_t* out);
    // What the last read that failed met (NONE while none has); a read that succeeds leaves it.
    // Which faults stick to the entry and which are the read's own: access_entry_reader.cpp.
    AccessFault Fault() const;
    std::string Reason() const;
    // All of the entry decoded and its CRC or size was wrong: no read of it succeeds again.
    bool CheckFailed() const { return checkFault_ != AccessFault::NONE; }

  protected:
    AccessReader(const EntryRecord& entry, std::uint64_t id, AccessShared* shared)
        : entry_(entry), id_(id), shared_(shared) {}

    // Copies what it has of [offset, offset + length) into out, decoding as needed; returns
    // the count (short only at the decoded end), -1 on a fault.
    virtual std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                                     std::uint8_t* out) = 0;
    // Decodes on to the end of the entry; true when all of it decoded, with the count in
    // *decoded and the CRC-32 of all of it in *crc.
    virtual bool DecodeToEnd(CTorvex* io, std::uint64_t* decoded, std::uint32_t* crc) = 0;

    // Records the fault of the read in progress, in place of any earlier one; returns -1.
    std::int64_t Fail(AccessFault fault, const std::string& reason);

    const EntryRecord entry_;
    const std::uint64_t id_;
    AccessShared* const shared_;

  private:
    bool Verify(CTorvex* io);

    bool verified_ = false;
    AccessFault checkFault_ = AccessFault::NONE;  // CRC or SIZE: all of it decoded, and wrong
    mutable std::mutex faultLock_;
    AccessFault fault_ = AccessFault::NONE;
    std::string reason_;
};

// A reader for the entry, or one that fails every read with `fault` (an encrypted entry
// without its password). keys: the cipher's state at the entry's first data byte. threads: as
// for AccessDecoders, how many blocks its first pass decodes side by side; with 0 it starts no
// thread at all, and the first pass runs on the reading thread, a step per read that needs it.
std::unique_ptr<AccessReader> MakeAccessReader(const EntryRecord& entry, std::uint64_t id,
                                               AccessShared* shared, const KeyState& keys,
                                               unsigned threads = ACCESS_THREADS_AUTO);
std::unique_ptr<AccessReader> MakeFailingReader(const EntryRecord& entry, AccessFault fault,
                                                const std::string& reason);
