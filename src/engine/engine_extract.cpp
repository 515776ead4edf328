#include "engine_extract.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine_crc.h"
#include "engine_inflate_stream.h"
#include "platform_per_thread.h"

// The whole-buffer path serves builds that have libdeflate but not ISA-L (WebAssembly); with
// ISA-L, entries stream through it instead (engine_inflate_stream.cpp).
#if defined(QUILL_HAVE_LIBDEFLATE) && !defined(QUILL_HAVE_ISAL)
#define QUILL_INFLATE_WHOLE
#endif

#ifdef QUILL_INFLATE_WHOLE
#include <libdeflate.h>

#include "platform_memory.h"
#include "platform_system.h"
#endif

namespace {

// quill's chunk on the stored path: large enough that a read costs one system call straight
// into the buffer, and the CRC runs at the speed of memory.
constexpr std::uint32_t STORED_PIECE = 1u << 20;

std::atomic<std::uint64_t> budgetForTest{0};

#ifdef QUILL_INFLATE_WHOLE

constexpr std::uint64_t WHOLE_ENTRY_CEILING = std::uint64_t{1} << 30;
// Decoded bytes reach the sink in pieces this large, so that progress moves on a large entry.
constexpr std::uint32_t SINK_PIECE = 4u << 20;
constexpr std::uint64_t HUGE_PAGE = 2u << 20;

struct FreeDeleter {
    void operator()(std::uint8_t* bytes) const { PlatformFreeLarge(bytes); }
};

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A buffer's capacity for `size` bytes (at least one, so that empty entries have somewhere to
// point), in whole huge pages.
std::uint64_t Rounded(std::uint64_t size) {
    if (size > UINT64_MAX - HUGE_PAGE) return UINT64_MAX;
    return (std::max<std::uint64_t>(size, 1) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

// What the buffers of every thread hold together; never more than the budget, so that the job
// count does not multiply what the whole-entry path may take.
std::atomic<std::uint64_t> held{0};

bool Reserve(std::uint64_t bytes) {
    const std::uint64_t budget = WholeEntryBudget();
    std::uint64_t now = held.load(std::memory_order_relaxed);
    do {
        if (now > budget || bytes > budget - now) return false;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

// A buffer that keeps its pages between entries. A fresh page costs a fault and the zeroing of
// it, which on one large entry takes several times as long as decoding into it; huge pages,
// where the system gives them, make that a fraction. One pair per worker thread, counted in
// `held` by the capacity it keeps rather than the entry it serves.
class Scratch {
  public:
    ~Scratch() { GiveBack(); }

    std::uint8_t* Bytes() const { return bytes_.get(); }
    bool Holds(std::uint64_t size) const { return Rounded(size) <= capacity_; }

    // Lets go of the buffer, so that its share of the budget serves any thread.
    void GiveBack() {
        bytes_.reset();
        held.fetch_sub(capacity_, std::memory_order_relaxed);
        capacity_ = 0;
    }

    // Room for `size` bytes out of the budget, after GiveBack; false when the budget or the
    // memory is short.
    bool Take(std::uint64_t size) {
        const std::uint64_t rounded = Rounded(size);
        if (!Reserve(rounded)) return false;
        bytes_.reset(
            static_cast<std::uint8_t*>(PlatformAllocLarge(static_cast<std::size_t>(rounded))));
        if (bytes_ == nullptr) {
            held.fetch_sub(rounded, std::memory_order_relaxed);
            return false;
        }
        capacity_ = rounded;
        return true;
    }

  private:
    std::unique_ptr<std::uint8_t, FreeDeleter> bytes_;
    std::uint64_t capacity_ = 0;
};

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct ThreadState {
    Scratch packed;
    Scratch decoded;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor{
        libdeflate_alloc_decompressor()};
};

ThreadState& State() {
    static PerThread<ThreadState> state;
    return state.Get();
}

// A quarter of the memory, and no more than the ceiling, for all threads together.
std::uint64_t DefaultBudget() {
    const std::uint64_t memory = PlatformPhysicalMemory();
    if (memory == 0) return WHOLE_ENTRY_CEILING / 4;
    return std::min(memory / 4, WHOLE_ENTRY_CEILING);
}

// The packed data, deciphered, or null when the reader cannot deliver all of it.
const std::uint8_t* ReadPacked(CTorvex* reader, const EntryRecord& entry, std::uint8_t* into) {
    if (reader->IsCurrentEntryEncrypted() && !reader->PrepareKeys(entry)) return nullptr;
    reader->Seek(entry.dataPosition);
    const auto size = static_cast<std::uint32_t>(entry.compressedSize);
    if (!reader->Read(into, size, nullptr)) return nullptr;
    if (reader->IsCurrentEntryEncrypted()) reader->DecryptBuffer(size, into);
    return into;
}

#endif  // QUILL_INFLATE_WHOLE

}  // namespace

// Only where it holds do quill's paths read the packed data: where it does not, the reader's
// own path fails the way it does, with the check reports it prints (which quill counts for the
// user), and no other path may add any.
bool PackedDataPresent(const CTorvex& reader, const EntryRecord& entry) {
    const std::uint64_t total = reader.DataSize();
    return entry.dataPosition <= total && entry.compressedSize <= total - entry.dataPosition;
}

std::uint64_t WholeEntryBudget() {
    const std::uint64_t forTest = budgetForTest.load(std::memory_order_relaxed);
    if (forTest != 0) return forTest;
#ifdef QUILL_INFLATE_WHOLE
    static const std::uint64_t budget = DefaultBudget();
    return budget;
#else
    return 0;
#endif
}

void SetWholeEntryBudgetForTest(std::uint64_t bytes) {
    budgetForTest.store(bytes, std::memory_order_relaxed);
}

std::uint64_t WholeEntryCost(const EntryRecord& entry) {
#ifdef QUILL_INFLATE_WHOLE
    return SaturatingSum(Rounded(entry.compressedSize), Rounded(entry.uncompressedSize));
#else
    (void)entry;
    return UINT64_MAX;
#endif
}

std::uint64_t WholeEntryHeld() {
#ifdef QUILL_INFLATE_WHOLE
    return held.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

bool InflateWhole(CTorvex* reader, ExtractSink* sink, int* result) {
#ifdef QUILL_INFLATE_WHOLE
    const EntryRecord& entry = *reader->CurrentEntry();
    if (entry.method != METHOD_DEFLATE || WholeEntryCost(entry) > WholeEntryBudget() ||
        !PackedDataPresent(*reader, entry)) {
        return false;
    }
    ThreadState& state = State();
    if (state.decompressor == nullptr) return false;

    // A thread whose buffers are too small gives them back before it asks for more, so that
    // what it kept from earlier entries never keeps this one or another thread's out.
    if (!state.packed.Holds(entry.compressedSize) || !state.decoded.Holds(entry.uncompressedSize)) {
        state.packed.GiveBack();
        state.decoded.GiveBack();
        if (!state.packed.Take(entry.compressedSize)) return false;
        if (!state.decoded.Take(entry.uncompressedSize)) {
            state.packed.GiveBack();
            return false;
        }
    }
    std::uint8_t* const packedRoom = state.packed.Bytes();
    std::uint8_t* const decoded = state.decoded.Bytes();
    const std::uint8_t* packed = ReadPacked(reader, entry, packedRoom);
    if (packed == nullptr) return false;
    std::size_t used = 0;
    std::size_t produced = 0;
    // The reader stops at the stream's end and never looks at packed bytes behind it, so
    // neither does this.
    const libdeflate_result status =
        libdeflate_deflate_decompress_ex(state.decompressor.get(), packed, entry.compressedSize,
                                         decoded, entry.uncompressedSize, &used, &produced);
    // Only a stream that ends, fills exactly the recorded size and matches the CRC is taken.
    // A failure from this decoder says nothing of how far zlib would get, nor what it would
    // say, so the reader decodes everything else.
    if (status != LIBDEFLATE_SUCCESS || produced != entry.uncompressedSize ||
        libdeflate_crc32(0, decoded, produced) != entry.crc) {
        return false;
    }

    reader->SetLastError(ERR_NONE);
    for (std::size_t at = 0; at < produced;) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(SINK_PIECE, produced - at));
        if (!sink->Write(decoded + at, piece)) {
            reader->SetLastError(ERR_USER_ABORTED);
            *result = 0;
            return true;
        }
        at += piece;
    }
    *result = 1;
    return true;
#else
    (void)reader;
    (void)sink;
    (void)result;
    return false;
#endif
}

namespace {

// Reads, deciphers, checks and passes on one run of stored bytes; false with lastError set
// when the read fails or the sink refuses.
bool StoredRun(CTorvex* reader, std::uint8_t* bytes, std::uint32_t count, ExtractSink* sink,
               std::uint32_t* crc) {
    if (!reader->Read(bytes, count, nullptr)) {
        reader->SetLastError(ERR_CANT_READ_FILE);
        return false;
    }
    if (reader->IsCurrentEntryEncrypted()) reader->DecryptBuffer(count, bytes);
    *crc = QuillCrc32(*crc, bytes, count);
    if (!sink->Write(bytes, count)) {
        reader->SetLastError(ERR_USER_ABORTED);
        return false;
    }
    return true;
}

}  // namespace

int CopyStored(CTorvex* reader, ExtractSink* sink) {
    const EntryRecord& entry = *reader->CurrentEntry();
    if (reader->IsCurrentEntryEncrypted() && !reader->PrepareKeys(entry)) return 0;
    struct Piece {
        std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[STORED_PIECE]};
    };
    static PerThread<Piece> pieces;
    std::uint8_t* const piece = pieces.Get().bytes.get();
    std::uint32_t crc = 0;
    reader->Seek(entry.dataPosition);
    reader->SetLastError(ERR_NONE);
    for (std::uint64_t done = 0; done < entry.compressedSize;) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(entry.compressedSize - done, STORED_PIECE));
        if (!StoredRun(reader, piece, n, sink, &crc)) return 0;
        done += n;
    }
    if (crc != entry.crc) {
        reader->SetLastError(ERR_INVALID_CRC);
        return 0;
    }
    return 1;
}

bool PackedDataReadable(const CTorvex& owner, const EntryRecord& entry, std::uint64_t from) {
    if (!PackedDataPresent(owner, entry)) return false;
    const std::uint64_t end = entry.dataPosition + entry.compressedSize;
    CTorvex probe;
    if (!probe.ShareVolumes(owner)) return false;
    probe.checkHook.report = +[](void*, const char*, int) {};
    std::uint64_t at = std::clamp(from, entry.dataPosition, end);
    if (!probe.Seek(at)) return false;
    const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[STORED_PIECE]);
    while (at < end) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, STORED_PIECE));
        if (!probe.Read(piece.get(), n, nullptr)) return false;
        at += n;
    }
    return true;
}

int ExtractEntry(CTorvex* reader, ExtractSink* sink, bool mayReread) {
    ExtractContext context;
    context.crc = QuillCrc32;
    const EntryRecord* entry = reader->CurrentEntry();
    if (entry == nullptr) return reader->ExtractToSink(sink, context);
    if (entry->method == METHOD_STORED && PackedDataPresent(*reader, *entry)) {
        return CopyStored(reader, sink);
    }
    int result = 0;
    if (mayReread) {
        if (InflateStreaming(reader, sink, &result)) return result;
        if (InflateWhole(reader, sink, &result)) return result;
    }
    return reader->ExtractToSink(sink, context);
}
