// A bzip2 stream is "BZh9", then per block the 48-bit block magic, a 32-bit CRC and a
// randomisation bit before the block body, and at the end the 48-bit end magic and a 32-bit
// CRC. The DLZ frame puts the marks 0x44 0x4C 0x5A and a type byte where those stood and keeps
// every body bit unchanged. Bodies are not byte-aligned and carry no length, so the converter
// finds the next block by searching for the 48-bit magics bit by bit. A false match inside a
// body would need 48 chance bits; it would show up as a decoding failure, never as a silent pass.
#include "dlz_convert.h"

#include <bzlib.h>

#include <stdexcept>

#include "bit_writer.h"

namespace testsupport {
namespace {

constexpr std::uint64_t BLOCK_MAGIC = 0x314159265359ull;
constexpr std::uint64_t END_MAGIC = 0x177245385090ull;
constexpr std::uint64_t MAGIC_MASK = (1ull << 48) - 1;
constexpr std::uint64_t STREAM_HEADER_BITS = 32;
constexpr std::uint64_t BLOCK_HEADER_BITS = 48 + 32 + 1;  // magic, CRC, randomisation bit
constexpr std::uint32_t TYPE_BLOCK = 1;
constexpr std::uint32_t TYPE_END = 2;

int BitAt(const std::vector<std::uint8_t>& bytes, std::uint64_t position) {
    return (bytes[position / 8] >> (7 - position % 8)) & 1;
}

std::uint64_t Read48(const std::vector<std::uint8_t>& bytes, std::uint64_t position) {
    std::uint64_t value = 0;
    for (int i = 0; i < 48; ++i)
        value = (value << 1) | BitAt(bytes, position + i);
    return value;
}

// The bit position of the next block or end magic at or after `from`.
std::uint64_t FindMagic(const std::vector<std::uint8_t>& bytes, std::uint64_t from) {
    const std::uint64_t totalBits = bytes.size() * 8ull;
    if (from + 48 > totalBits) throw std::runtime_error("bzip2 stream: no end magic");
    std::uint64_t window = Read48(bytes, from);
    for (std::uint64_t position = from;; ++position) {
        if (window == BLOCK_MAGIC || window == END_MAGIC) return position;
        if (position + 48 >= totalBits) throw std::runtime_error("bzip2 stream: no end magic");
        window = ((window << 1) | BitAt(bytes, position + 48)) & MAGIC_MASK;
    }
}

void PutFrame(BitWriter& writer, std::uint32_t type) {
    writer.Put(0x44, 8);
    writer.Put(0x4C, 8);
    writer.Put(0x5A, 8);
    writer.Put(type, 8);
}

}  // namespace

std::vector<std::uint8_t> DlzFromBzip2(const std::vector<std::uint8_t>& bzip2Stream) {
    if (bzip2Stream.size() < 4 || bzip2Stream[0] != 'B' || bzip2Stream[1] != 'Z' ||
        bzip2Stream[2] != 'h' || bzip2Stream[3] != '9') {
        throw std::runtime_error("bzip2 stream: not a block size 9 stream");
    }
    BitWriter writer;
    std::uint64_t position = STREAM_HEADER_BITS;
    if (FindMagic(bzip2Stream, position) != position) {
        throw std::runtime_error("bzip2 stream: no magic after the stream header");
    }
    while (Read48(bzip2Stream, position) == BLOCK_MAGIC) {
        PutFrame(writer, TYPE_BLOCK);
        const std::uint64_t bodyStart = position + BLOCK_HEADER_BITS;
        const std::uint64_t next = FindMagic(bzip2Stream, bodyStart);
        for (std::uint64_t bit = bodyStart; bit < next; ++bit) {
            writer.Put(static_cast<std::uint32_t>(BitAt(bzip2Stream, bit)), 1);
        }
        position = next;
    }
    PutFrame(writer, TYPE_END);
    return writer.Finish();
}

std::vector<std::uint8_t> CompressDlz(const std::vector<std::uint8_t>& data) {
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    std::vector<std::uint8_t> compressed(size);
    // libbz2 takes a non-const source pointer but does not write through it, and refuses a
    // null one even for an empty input.
    char empty = 0;
    char* source =
        data.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    const int result =
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(compressed.data()), &size, source,
                                 static_cast<unsigned int>(data.size()), 9, 0, 30);
    if (result != BZ_OK) throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
    compressed.resize(size);
    return DlzFromBzip2(compressed);
}

}  // namespace testsupport
