// Reading an entry's bytes at any offset, for `quill mount`, without decoding from the start
// each time. One reader per entry, made on its first read and kept while the mount lives, so
// what one read learnt (where blocks begin, the inflate state at checkpoints, the cipher's keys
// along the data) serves every later read:
//
// - stored: positional reads from the volumes;
// - block-sorting: each block's starting bit and decoded offset, recorded when the block is
//   first decoded; a read decodes only the blocks it touches;
// - deflate: a checkpoint every MOUNT_DEFLATE_SPAN bytes of output (input position, the bits of
//   the last byte not yet used, the 32 KiB window), from which inflate resumes;
// - encrypted: the cipher's 12-byte key state every MOUNT_KEY_STEP bytes of stored data.
//
// Decoded pieces (blocks, spans between checkpoints) go into one cache shared by all entries,
// bounded in bytes. The first pass over an entry always runs from its start, so the CRC-32 is
// taken along it; a read that reaches the entry's end waits for it and fails if the entry's
// CRC or recorded size does not hold. Nothing is handed out that did not decode.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvex.h"

using MountBytes = std::vector<std::uint8_t>;

constexpr std::uint32_t MOUNT_KEY_STEP = 64 * 1024;
constexpr std::uint32_t MOUNT_DEFLATE_SPAN = 1024 * 1024;
// Block-sorting decoders shared by all entries; each holds about 4.6 MB of scratch.
constexpr int MOUNT_DECODERS = 2;

// Decoded pieces of all entries, least recently used out first. A piece larger than the whole
// cache is not kept.
class MountCache {
  public:
    explicit MountCache(std::uint64_t capacity) : capacity_(capacity) {}
    std::shared_ptr<const MountBytes> Find(std::uint64_t entry, std::uint64_t piece);
    void Put(std::uint64_t entry, std::uint64_t piece, std::shared_ptr<const MountBytes> bytes);
    std::uint64_t Held() const;

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    using Order = std::list<std::pair<Key, std::shared_ptr<const MountBytes>>>;
    mutable std::mutex lock_;
    std::uint64_t capacity_;
    std::uint64_t held_ = 0;
    Order order_;  // most recent first
    std::map<Key, Order::iterator> where_;
};

// Why a read failed, for the log and the error number.
enum class MountFault {
    NONE,
    NO_PASSWORD,     // EACCES
    WRONG_PASSWORD,  // EACCES
    DAMAGED,         // EIO: decoding, CRC, size, or a volume that can't be read
    UNSUPPORTED,     // EIO: a compression method we don't know
};

// The stored bytes of one entry, deciphered when it is encrypted. Not thread-safe: its entry
// reader serialises the calls.
class MountSource {
  public:
    MountSource(const EntryRecord& entry, bool encrypted, const KeyState& start);
    // Up to `length` bytes from `from` (clipped at the compressed size) into out. Returns the
    // count; -1 when the volumes could not deliver them.
    std::int64_t Read(CTorvex* io, std::uint64_t from, std::uint32_t length, std::uint8_t* out);
    std::uint64_t Size() const { return size_; }

  private:
    bool ReadChunk(CTorvex* io, std::uint64_t chunk, MountBytes* out);

    std::uint64_t position_;
    std::uint64_t size_;
    bool encrypted_;
    std::vector<KeyState> keys_;  // keys_[k]: the state at byte k * MOUNT_KEY_STEP
    MountBytes chunk_;
};

// What the readers of one mount share.
struct MountShared {
    explicit MountShared(std::uint64_t cacheBytes) : cache(cacheBytes) {}
    MountCache cache;
};

class MountEntryReader {
  public:
    virtual ~MountEntryReader() = default;
    // Bytes [offset, offset + length) of the entry, clipped at its recorded size. Returns the
    // count, or -1 with Fault()/Reason() saying why.
    std::int64_t Read(CTorvex* io, std::uint64_t offset, std::uint32_t length, std::uint8_t* out);
    MountFault Fault() const { return fault_; }
    const std::string& Reason() const { return reason_; }
    // Bytes decoded in order from the start so far (for tests and the benchmark).
    std::uint64_t Frontier() const { return frontier_; }

  protected:
    MountEntryReader(const EntryRecord& entry, std::uint64_t id, MountShared* shared)
        : entry_(entry), id_(id), shared_(shared) {}

    // Copies what it has of [offset, offset + length) into out, decoding as needed; returns
    // the count (short only at the decoded end), -1 on a fault.
    virtual std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                                     std::uint8_t* out) = 0;
    // Decodes on from the frontier to the end of the entry; false on a fault.
    virtual bool DecodeToEnd(CTorvex* io) = 0;

    // Bytes that the first pass produced, in order: the CRC follows them.
    void Advance(const std::uint8_t* bytes, std::uint64_t count);
    std::int64_t Fail(MountFault fault, const std::string& reason);

    const EntryRecord entry_;
    const std::uint64_t id_;
    MountShared* const shared_;
    std::uint64_t frontier_ = 0;

  private:
    bool Verify(CTorvex* io);

    std::uint32_t crc_ = 0;
    bool verified_ = false;
    MountFault fault_ = MountFault::NONE;
    std::string reason_;
};

// A reader for the entry, or one that fails every read with `fault` (an encrypted entry
// without its password). keys: the cipher's state at the entry's first data byte.
std::unique_ptr<MountEntryReader> MakeMountReader(const EntryRecord& entry, std::uint64_t id,
                                                  MountShared* shared, const KeyState& keys);
std::unique_ptr<MountEntryReader> MakeFailingReader(const EntryRecord& entry, MountFault fault,
                                                    const std::string& reason);
