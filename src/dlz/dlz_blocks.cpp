// Block finding and one-block decoding: see dlz_blocks.h. A started stream is an ordinary
// stream whose bit reader already holds the bits of the start byte behind the start bit, so
// every state from the first mark on is the decoder's own.
#include "dlz_blocks.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dlz_decoder.h"

// The decoder's own names, unqualified in its own files.
using namespace dlz;

namespace {

constexpr std::uint32_t BLOCK_MARK = 0x444C5A01u;  // "DLZ" 1
constexpr std::uint32_t MARK_BITS = 32;

// The eight values of the first byte that lies wholly inside a mark, one per bit offset.
struct ByteSet {
    bool has[256];
    constexpr bool operator[](std::uint8_t byte) const { return has[byte]; }
};
constexpr ByteSet FirstInside() {
    ByteSet set{};
    for (std::uint32_t shift = 0; shift < 8; ++shift)
        set.has[(BLOCK_MARK >> (16 + shift)) & 0xFFu] = true;
    return set;
}
constexpr ByteSet FIRST_INSIDE = FirstInside();

bool Initialised(const DlzStream* stream) {
    return stream != nullptr && stream->decoder != nullptr && stream->decoder->stream == stream;
}

}  // namespace

std::size_t DlzDecoderBytes() {
    return sizeof(DlzDecoder);
}

std::int64_t DlzFindBlockMark(const std::uint8_t* data, std::uint64_t bitCount,
                              std::uint64_t fromBit) {
    if (bitCount < MARK_BITS) return -1;
    const std::uint64_t lastStart = bitCount - MARK_BITS;
    const std::uint64_t lastByte = lastStart / 8;
    // The mark starting at bit 8i + s (s = 0..7) is the 32 bits from bit s of the 40 bits from
    // byte i on. Whatever s, bytes i + 1 and i + 2 lie wholly inside the mark, so together they
    // must be one of eight pairs; a byte of compressed data passes that about once in 8,000.
    const auto found = [&](std::uint64_t byte) -> std::int64_t {
        std::uint64_t window = 0;
        for (std::uint64_t k = 0; k < 5; ++k) {
            const std::uint64_t at = byte + k;
            window = window << 8 | (at * 8 < bitCount ? data[at] : 0u);
        }
        for (std::uint32_t shift = 0; shift < 8; ++shift) {
            const std::uint64_t start = byte * 8 + shift;
            if (start < fromBit || start > lastStart) continue;
            if (static_cast<std::uint32_t>(window >> (8 - shift)) == BLOCK_MARK) {
                return static_cast<std::int64_t>(start);
            }
        }
        return -1;
    };
    std::uint64_t byte = fromBit / 8;
#if defined(__SSE2__)
    // The scan runs over every byte of the entry on the thread that hands out the blocks, so it
    // looks at sixteen starting bytes at once. It reads up to byte i + 17, a whole byte of the
    // data while i + 15 <= lastByte, since a mark starting in lastByte holds lastByte + 3.
    __m128i firsts[8];
    __m128i seconds[8];
    for (std::uint32_t shift = 0; shift < 8; ++shift) {
        firsts[shift] = _mm_set1_epi8(static_cast<char>((BLOCK_MARK >> (16 + shift)) & 0xFFu));
        seconds[shift] = _mm_set1_epi8(static_cast<char>((BLOCK_MARK >> (8 + shift)) & 0xFFu));
    }
    for (; byte + 15 <= lastByte; byte += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + byte + 1));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + byte + 2));
        __m128i hits = _mm_setzero_si128();
        for (std::uint32_t shift = 0; shift < 8; ++shift) {
            hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(first, firsts[shift]),
                                                    _mm_cmpeq_epi8(second, seconds[shift])));
        }
        for (std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits)); mask != 0;
             mask &= mask - 1) {
            const std::int64_t mark = found(byte + static_cast<std::uint32_t>(__builtin_ctz(mask)));
            if (mark >= 0) return mark;
        }
    }
#endif

    for (; byte <= lastByte; ++byte) {
        if (!FIRST_INSIDE[data[byte + 1]]) continue;
        const std::int64_t mark = found(byte);
        if (mark >= 0) return mark;
    }
    return -1;
}

std::int32_t DlzBlockStart(DlzStream* stream, const std::uint8_t* data, std::uint32_t size,
                           std::uint64_t bit, std::uint32_t* links) {
    if (!Initialised(stream) || bit > static_cast<std::uint64_t>(size) * 8) return PARAM_ERROR;
    DlzDecoder* const d = stream->decoder;
    if (d->links != nullptr && d->links != links && d->linksLent == 0) {
        stream->freeHook(stream->hookContext, d->links);
    }
    d->links = links;
    d->linksLent = links != nullptr ? 1 : 0;
    d->state = START;
    const std::uint32_t byte = static_cast<std::uint32_t>(bit / 8);
    const std::int32_t skip = static_cast<std::int32_t>(bit % 8);
    if (skip == 0) {
        d->bitBuffer = 0;
        d->bitCount = 0;
        stream->inputNext = data + byte;
        stream->inputLeft = size - byte;
    } else {
        d->bitBuffer = data[byte];
        d->bitCount = 8 - skip;
        stream->inputNext = data + byte + 1;
        stream->inputLeft = size - byte - 1;
    }
    d->outRunLength = 0;
    d->placesUsed = 0;
    d->placeCount = -1;
    return OK;
}

std::int32_t DlzBlockDecodeSome(DlzStream* stream, std::uint64_t* bitsUsed) {
    if (!Initialised(stream)) return SEQUENCE_ERROR;
    DlzDecoder* const d = stream->decoder;
    if (d->state != START && d->state < MARK_1) return SEQUENCE_ERROR;
    if (d->state == START) *bitsUsed = 0;
    const std::uint64_t bitsBefore = d->bitCount;
    const std::uint32_t leftBefore = stream->inputLeft;
    std::int32_t result = DlzDecodeBlock(d);
    const std::uint64_t taken = leftBefore - stream->inputLeft;
    *bitsUsed += bitsBefore + taken * 8 - static_cast<std::uint64_t>(d->bitCount);
    if (result == OK && d->state != OUTPUT) return UNEXPECTED_EOF;
    // A lent array goes back to its owner once the block is walked or given up: the walked
    // block is in blockBytes now.
    if (d->linksLent != 0) {
        d->links = nullptr;
        d->linksLent = 0;
    }
    return result;
}

std::int32_t DlzBlockDecode(DlzStream* stream, std::uint64_t* bitsUsed) {
    if (!Initialised(stream) || stream->decoder->state != START) return SEQUENCE_ERROR;
    DlzDecoder* const d = stream->decoder;
    std::uint64_t used = 0;
    const std::int32_t result = DlzBlockDecodeSome(stream, &used);
    if (d->linksLent != 0) {
        d->links = nullptr;
        d->linksLent = 0;
    }
    if (result == OK) *bitsUsed = used;
    return result;
}

bool DlzBlockWrite(DlzStream* stream) {
    DlzDecoder* const d = stream->decoder;
    if (d->state != OUTPUT) return true;
    DlzOutputBlock(d);
    if (d->placesUsed != d->placeCount + 1 || d->outRunLength != 0) return false;
    d->state = MARK_1;
    return true;
}
