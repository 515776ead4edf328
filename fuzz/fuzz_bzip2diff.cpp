// Our decoder against an independent one. Arbitrary bytes are decoded as a DLZ stream block by
// block; the blocks are then put into the bzip2 frame (stream header, each block's magic, the
// block checksum computed from our output, a clear randomised bit, the block's bits after its
// DLZ mark, the end magic and the combined checksum) and handed to libbz2:
// - libbz2 decodes it to its end: we must have decoded it to our end mark, to the same bytes;
// - otherwise its bytes must be ours up to where it stopped, so it never decodes a block we
//   refuse (the block we refuse, or that runs out, gets checksum 0 and the rest of the input;
//   libbz2 checks that only after writing out the whole block, so decoding it would show as
//   bytes past ours);
// - and where it stops in or after a block we accepted, that block must end in the one way
//   the two decoders are known to differ (RunCutAtEnd).
#include <bzlib.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlz_blocks.h"
#include "fuzz_memory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Output beyond this is not compared: a few bytes of stream can ask for many megabytes.
constexpr std::size_t OUTPUT_CAP = 1u << 21;
constexpr std::uint64_t MARK_BITS = 32;
constexpr std::size_t ROOM = 1 << 16;  // libbz2's output room per call

// The bzip2 block checksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first.
std::uint32_t Bzip2Crc(const std::uint8_t* bytes, std::size_t count) {
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ bytes[i]];
    return ~crc;
}

class BitWriter {
  public:
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            PutBit(((value >> i) & 1u) != 0);
    }
    void PutBit(bool bit) {
        if (used_ % 8 == 0) bytes.push_back(0);
        if (bit) bytes.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        ++used_;
    }
    // Bits [from, to) of data.
    void Copy(const std::uint8_t* data, std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t bit = from; bit < to; ++bit)
            PutBit(((data[bit / 8] >> (7 - bit % 8)) & 1u) != 0);
    }
    // Drops the bits of a last byte that is not full, rather than padding them with zeros.
    void DropPartialByte() {
        if (used_ % 8 == 0) return;
        bytes.pop_back();
        used_ -= used_ % 8;
    }
    Bytes bytes;

  private:
    std::uint64_t used_ = 0;
};

struct Ours {
    std::int32_t result;  // END_OF_STREAM, or the code the failing block gave
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint32_t> crcs;
    std::vector<std::size_t> outputEnds;  // our output's length after each block
    Bytes output;
    bool capped = false;
};

Ours DecodeOurs(const std::uint8_t* data, std::size_t size) {
    Ours ours;
    DlzStream stream{};
    if (DlzDecompressInit(&stream, 0, 0) != dlz::OK) std::abort();
    std::uint8_t* const room = fuzzmem::RoomOf(OUTPUT_CAP);
    std::uint64_t bit = 0;
    for (;;) {
        DlzBlockStart(&stream, data, static_cast<std::uint32_t>(size), bit, nullptr);
        std::uint64_t used = 0;
        ours.result = DlzBlockDecode(&stream, &used);
        ours.starts.push_back(bit);
        if (ours.result != dlz::OK) break;
        const std::size_t before = ours.output.size();
        for (bool done = false; !done;) {
            stream.outputNext = room;
            stream.outputLeft = static_cast<std::uint32_t>(OUTPUT_CAP);
            done = DlzBlockWrite(&stream);
            ours.output.insert(ours.output.end(), room, room + (OUTPUT_CAP - stream.outputLeft));
            if (ours.output.size() > OUTPUT_CAP) {
                ours.capped = true;
                DlzDecompressEnd(&stream);
                return ours;
            }
        }
        ours.crcs.push_back(Bzip2Crc(ours.output.data() + before, ours.output.size() - before));
        ours.outputEnds.push_back(ours.output.size());
        ours.ends.push_back(bit + used);
        bit += used;
    }
    DlzDecompressEnd(&stream);
    return ours;
}

// The same blocks in the bzip2 frame. A stream that ended gets the end magic and combined
// checksum; one we refused or that ran out gets the rest of the input as its last block.
Bytes Reframe(const std::uint8_t* data, std::size_t size, const Ours& ours) {
    BitWriter out;
    out.Put('B', 8);
    out.Put('Z', 8);
    out.Put('h', 8);
    out.Put('9', 8);
    std::uint32_t combined = 0;
    for (std::size_t k = 0; k < ours.ends.size(); ++k) {
        out.Put(0x314159265359ull, 48);
        out.Put(ours.crcs[k], 32);
        out.PutBit(false);
        out.Copy(data, ours.starts[k] + MARK_BITS, ours.ends[k]);
        combined = ((combined << 1) | (combined >> 31)) ^ ours.crcs[k];
    }
    const std::uint64_t last = ours.starts.back();
    if (ours.result == dlz::END_OF_STREAM) {
        out.Put(0x177245385090ull, 48);
        out.Put(combined, 32);
    } else if (ours.result != dlz::DATA_ERROR_MAGIC && last + MARK_BITS <= size * 8) {
        // Refused past its mark, or cut: the block goes in. A refused mark has no block.
        out.Put(0x314159265359ull, 48);
        out.Put(0, 32);
        out.PutBit(false);
        out.Copy(data, last + MARK_BITS, size * 8);
        // A cut block: padding could give libbz2 the bits we ran out of.
        if (ours.result == dlz::UNEXPECTED_EOF) out.DropPartialByte();
    }
    return out.bytes;
}

struct Theirs {
    int result;
    Bytes output;
};

Theirs DecodeTheirs(const Bytes& input, std::size_t cap) {
    Theirs theirs{BZ_OK, {}};
    bz_stream stream{};
    // libbz2's state takes megabytes too; the kept blocks of our heap hook serve it as well.
    stream.bzalloc = [](void*, int count, int size) {
        return DlzDefaultAlloc(nullptr, count, size);
    };
    stream.bzfree = [](void*, void* pointer) { DlzDefaultFree(nullptr, pointer); };
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) std::abort();
    std::vector<char> room(ROOM);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    stream.avail_in = static_cast<unsigned>(input.size());
    for (;;) {
        stream.next_out = room.data();
        stream.avail_out = static_cast<unsigned>(room.size());
        theirs.result = BZ2_bzDecompress(&stream);
        const std::size_t got = room.size() - stream.avail_out;
        theirs.output.insert(theirs.output.end(), room.begin(), room.begin() + got);
        if (theirs.result != BZ_OK || theirs.output.size() > cap) break;
        if (stream.avail_in == 0 && got == 0) break;  // wants more input than there is
    }
    BZ2_bzDecompressEnd(&stream);
    return theirs;
}

// The known difference: a block whose run-length layer ends with four equal bytes and no
// count byte. Ours ends the run there; libbz2 reads the look-ahead as the count and refuses.
bool RunCutAtEnd(const Ours& ours, std::size_t block) {
    const std::size_t end = ours.outputEnds[block];
    const std::size_t start = block == 0 ? 0 : ours.outputEnds[block - 1];
    if (end - start < 4) return false;
    for (std::size_t i = end - 4; i < end; ++i) {
        if (ours.output[i] != ours.output[end - 1]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Ours ours = DecodeOurs(data, size);
    if (ours.capped) return 0;
    // A failure at the mark itself has no block to compare: nothing follows the last good one.
    const Bytes framed = Reframe(data, size, ours);
    // Room for the one way libbz2 may write past a block of ours (see RunCutAtEnd).
    const Theirs theirs = DecodeTheirs(framed, ours.output.size() + 300);
    if (theirs.result == BZ_STREAM_END) {
        if (ours.result != dlz::END_OF_STREAM || theirs.output != ours.output) std::abort();
        return 0;
    }
    std::size_t common = 0;
    while (common < theirs.output.size() && common < ours.output.size() &&
           theirs.output[common] == ours.output[common]) {
        ++common;
    }
    // The block of ours that libbz2 stopped in or diverged after.
    std::size_t block = 0;
    while (block < ours.outputEnds.size() && ours.outputEnds[block] < common)
        ++block;
    if (common == theirs.output.size()) {
        // A prefix of ours: it refused where we did, or in a block we accepted. On refusing
        // it drops what it wrote in that call, up to one room, so the block may start later.
        if (common == ours.output.size() && ours.result != dlz::END_OF_STREAM) return 0;
        for (std::size_t k = 0; k < ours.outputEnds.size(); ++k) {
            const std::size_t start = k == 0 ? 0 : ours.outputEnds[k - 1];
            if (ours.outputEnds[k] >= common && start <= common + ROOM && RunCutAtEnd(ours, k)) {
                return 0;
            }
        }
        std::abort();
    }
    // Past a block of ours that ends in a cut run, libbz2 writes the run its look-ahead byte
    // counts (up to 255 more copies) before it notices the block is over and refuses.
    if (block >= ours.outputEnds.size() || ours.outputEnds[block] != common ||
        !RunCutAtEnd(ours, block) || theirs.output.size() - common > 255) {
        std::abort();
    }
    for (std::size_t i = common; i < theirs.output.size(); ++i) {
        if (theirs.output[i] != ours.output[common - 1]) std::abort();
    }
    return 0;
}
