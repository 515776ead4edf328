// The move-to-front list of byte symbols. Shifting a 256-entry list for every symbol would
// dominate decoding, so the list lives in a 4,096-byte area as 16 blocks of 16 entries: a take
// from a far block shifts inside that block and hands one entry from each block in front to the
// next, and the blocks creep down the area until the first one reaches its bottom, when the list
// is packed back to the top (after 3,840 far takes). Inline, because the symbol loop calls it
// for every byte symbol.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dlz_decoder.h"

// The 256 `values` in order in the top 256 bytes of the area. The decoder starts the list with
// the block's byte values, not symbol indexes, so that a take yields the byte itself and the
// symbol loop saves a dependent load per byte.
inline void DlzMtfReset(std::uint8_t* list, std::int32_t* blockStart, const std::uint8_t* values) {
    const std::int32_t top = DLZ_MTF_AREA - DLZ_MTF_BLOCKS * DLZ_MTF_BLOCK_SIZE;
    for (std::int32_t block = 0; block < DLZ_MTF_BLOCKS; ++block) {
        for (std::int32_t k = 0; k < DLZ_MTF_BLOCK_SIZE; ++k) {
            list[top + DLZ_MTF_BLOCK_SIZE * block + k] = values[DLZ_MTF_BLOCK_SIZE * block + k];
        }
        blockStart[block] = top + DLZ_MTF_BLOCK_SIZE * block;
    }
}

// Copies the blocks back to the top of the area, highest first; no block start ever rises
// above its reset value, so no entry is overwritten before it is copied.
inline void DlzMtfRepack(std::uint8_t* list, std::int32_t* blockStart) {
    std::int32_t destination = DLZ_MTF_AREA - 1;
    for (std::int32_t block = DLZ_MTF_BLOCKS - 1; block >= 0; --block) {
        for (std::int32_t k = DLZ_MTF_BLOCK_SIZE - 1; k >= 0; --k) {
            list[destination] = list[blockStart[block] + k];
            --destination;
        }
        blockStart[block] = destination + 1;
    }
}

#if defined(__SSE2__)
// The 16 entries of one block with lanes 1 to k moved up one lane, lanes above k kept, and
// `front` in lane 0: a take from lane k of the block in a single store, so the next take's
// 16-byte load never waits on a narrower store inside it.
inline void DlzMtfShiftBlock(std::uint8_t* block, std::int32_t k, std::uint8_t front) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i keep = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(k)));
    const __m128i moved = _mm_or_si128(_mm_and_si128(keep, entries),
                                       _mm_andnot_si128(keep, _mm_slli_si128(entries, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block),
                     _mm_or_si128(moved, _mm_cvtsi32_si128(front)));
}
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The same in two 64-bit words, without a loop: for WebAssembly (whose SIMD not every browser
// has) and other targets without SSE2, where a byte loop of up to 15 steps, with a branch the
// processor cannot foresee, costs more than the rest of the symbol.
inline void DlzMtfShiftBlock(std::uint8_t* block, std::int32_t k, std::uint8_t front) {
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, block, sizeof low);
    std::memcpy(&high, block + 8, sizeof high);
    // Lanes 0 to k take the shifted entries: in `low` all when k >= 7, in `high` none when k < 8.
    const std::uint64_t all = ~std::uint64_t{0};
    const std::uint64_t lowTaken = k >= 7 ? all : (std::uint64_t{1} << (8 * (k + 1))) - 1;
    const std::uint64_t highTaken =
        k < 8 ? 0 : (k >= 15 ? all : (std::uint64_t{1} << (8 * (k - 7))) - 1);
    const std::uint64_t shiftedLow = low << 8 | front;
    const std::uint64_t shiftedHigh = high << 8 | low >> 56;
    low = (shiftedLow & lowTaken) | (low & ~lowTaken);
    high = (shiftedHigh & highTaken) | (high & ~highTaken);
    std::memcpy(block, &low, sizeof low);
    std::memcpy(block + 8, &high, sizeof high);
}
#else
inline void DlzMtfShiftBlock(std::uint8_t* block, std::int32_t k, std::uint8_t front) {
    while (k >= 4) {
        block[k] = block[k - 1];
        block[k - 1] = block[k - 2];
        block[k - 2] = block[k - 3];
        block[k - 3] = block[k - 4];
        k -= 4;
    }
    for (; k > 0; --k)
        block[k] = block[k - 1];
    block[0] = front;
}
#endif

// Far take (position 16 to 255): shift inside the entry's block, then hand one entry from each
// block in front to the next and slide them all down one place.
inline std::uint8_t DlzMtfTakeFar(std::uint8_t* list, std::int32_t* blockStart,
                                  std::int32_t position) {
    const std::int32_t block = position / DLZ_MTF_BLOCK_SIZE;
    const std::int32_t start = blockStart[block];
    const std::int32_t k = position % DLZ_MTF_BLOCK_SIZE;
    const std::uint8_t value = list[start + k];
    // The block's start stays put and its freed first slot takes the last entry of the block
    // in front; every block in front slides down one place the same way.
    DlzMtfShiftBlock(list + start, k, list[blockStart[block - 1] + DLZ_MTF_BLOCK_SIZE - 1]);
    // Going down, the start of the block below is loaded once and carried to the next step,
    // not read again after the byte store (which may alias it as far as the compiler knows).
    std::int32_t upper = blockStart[block - 1];
    for (std::int32_t c = block - 1; c > 0; --c) {
        const std::int32_t lower = blockStart[c - 1];
        list[upper - 1] = list[lower + DLZ_MTF_BLOCK_SIZE - 1];
        blockStart[c] = upper - 1;
        upper = lower;
    }
    blockStart[0] = upper - 1;
    list[blockStart[0]] = value;
    if (blockStart[0] == 0) DlzMtfRepack(list, blockStart);
    return value;
}

// Moves list entry `position` (1 to 255) to the front and returns its value. The near case is
// kept small so that it inlines into the symbol loop.
inline std::uint8_t DlzMtfTakeToFront(std::uint8_t* list, std::int32_t* blockStart,
                                      std::int32_t position) {
    if (position >= DLZ_MTF_BLOCK_SIZE) return DlzMtfTakeFar(list, blockStart, position);
    const std::int32_t start = blockStart[0];
    const std::uint8_t value = list[start + position];
    DlzMtfShiftBlock(list + start, position, value);
    return value;
}
