// The block decoder: one resumable procedure from a stream mark to a walked block.
//
// A DLZ stream is a bit stream with no byte alignment anywhere: each block is the marks
// 0x44 0x4C 0x5A, type 1, a 24-bit primary index, the byte map, the selectors, the code lengths
// of 2 to 6 canonical Huffman tables and the symbols; type 2 ends the stream. Input may stop at
// any bit, so every read of the bit reader is a resume point with its own state number, and the
// procedure is a switch on the state, zlib-inflate style: the header states read one field each
// and fall through to the next; the six symbol states jump back into one shared symbol decoder,
// which continues with the step that follows the place the symbol was asked for.
//
// Speed: everything the loops touch is copied into locals on entry and stored once on the single
// exit, so the symbol loop runs on registers; bytes are taken one at a time and only when their
// bits are needed, and byte totals are brought up to date once per call.
//
// Most symbols go through a second, fast loop instead (FastSymbols). It runs only while enough
// input is there that no read inside it can run out, so it never suspends: it peeks at the input
// through a bit window, decodes a code with one table look-up, and afterwards takes exactly
// the bytes the bit-by-bit reader would have taken and leaves bitBuffer/bitCount as it would
// have. It checks a symbol's effect before it consumes the symbol; anything unusual (the end of
// the block, a fault, a code the look-up cannot resolve) leaves it at that symbol boundary and
// the exact loop decodes the symbol, with its own state numbers and errors.
#include <cstddef>
#include <cstring>

#include "dlz_decoder.h"
#include "dlz_mtf.h"

// The decoder's own names, unqualified in its own files.
using namespace dlz;

namespace {

bool LengthInRange(std::int32_t length) {
    return length >= DLZ_MIN_CODE_LENGTH && length <= DLZ_MAX_CODE_LENGTH;
}

// A position's word until the walk: its byte, and above it its rank, how many positions before it
// hold the same byte. Counting ranks here, while the byte counts are taken anyway, is what lets
// the walk find the position before any position by one look-up in the cumulative counts, so a
// block needs no linking pass of its own (a scatter over the whole array that cost about as much
// as the move-to-front).
inline void PlaceByte(std::uint32_t* links, std::int32_t& placeCount, std::int32_t* byteCounts,
                      std::uint8_t byte) {
    links[placeCount++] = static_cast<std::uint32_t>(byteCounts[byte]++) << 8 | byte;
}

// `copies` positions of one byte, their ranks consecutive.
inline void PlaceRun(std::uint32_t* links, std::int32_t& placeCount, std::int32_t* byteCounts,
                     std::uint8_t byte, std::int32_t copies) {
    std::uint32_t word = static_cast<std::uint32_t>(byteCounts[byte]) << 8 | byte;
    byteCounts[byte] += copies;
    std::uint32_t* out = links + placeCount;
    std::uint32_t* const end = out + copies;
    while (out != end) {
        *out++ = word;
        word += 1u << 8;
    }
    placeCount += copies;
}

// The fast loop's form of PlaceRun, for single bytes too: whole groups of eight words, so that
// most runs cost no mispredicted loop exit (runs are a few positions long, and their lengths
// vary). It writes up to RUN_GROUP - 1 words beyond the run, which the caller has room for and
// later positions overwrite.
constexpr std::int32_t RUN_GROUP = 8;
inline void PlaceRunGrouped(std::uint32_t* links, std::int32_t& placeCount,
                            std::int32_t* byteCounts, std::uint8_t byte, std::int32_t copies) {
    std::uint32_t word = static_cast<std::uint32_t>(byteCounts[byte]) << 8 | byte;
    byteCounts[byte] += copies;
    std::uint32_t* out = links + placeCount;
    std::int32_t left = copies;
    do {
        for (std::int32_t k = 0; k < RUN_GROUP; ++k)
            out[k] = word + (static_cast<std::uint32_t>(k) << 8);
        out += RUN_GROUP;
        word += static_cast<std::uint32_t>(RUN_GROUP) << 8;
        left -= RUN_GROUP;
    } while (left > 0);
    placeCount += copies;
}

// Where the symbol loop stands between two symbols: the locals of DlzDecodeBlock that the fast
// loop reads and moves on.
struct SymbolCursor {
    std::int32_t state;  // the read point of the last symbol read
    const std::uint8_t* inputNext;
    std::uint32_t inputLeft;
    std::uint32_t bitBuffer;
    std::int32_t bitCount;
    std::int32_t symbolPoint;  // RUN_SYMBOL while a run's digits come in
    std::int32_t selectorIndex;
    std::int32_t groupRemaining;
    std::int32_t selectedTable;
    std::int32_t placeCount;
    std::int32_t runLength;
    std::int32_t runWeight;
    std::int32_t endSymbol;  // the three below are read only
    std::int32_t capacity;
    std::int32_t selectorCount;
    std::uint32_t* links;
};

// The fast loop's bit window is a machine word. A top-up leaves at least WINDOW_BITS - 8 bits in
// it, more than the longest code, so one top-up per symbol is enough at either width; on 32-bit
// x86 a 64-bit window would cost a register pair and a double shift for every step. The
// fuzzers also build a 64-bit decoder with DLZ_WINDOW_BITS=32, to check the narrow form.
#ifndef DLZ_WINDOW_BITS
#if UINTPTR_MAX > 0xFFFFFFFFu
#define DLZ_WINDOW_BITS 64
#else
#define DLZ_WINDOW_BITS 32
#endif
#endif
#if DLZ_WINDOW_BITS == 64
using BitWindow = std::uint64_t;
#elif DLZ_WINDOW_BITS == 32
using BitWindow = std::uint32_t;
#else
#error "DLZ_WINDOW_BITS is 32 or 64"
#endif
constexpr std::int32_t WINDOW_BITS = DLZ_WINDOW_BITS;
static_assert(WINDOW_BITS - 8 >= DLZ_MAX_CODE_LENGTH, "a top-up must cover the longest code");
// Bytes the fast loop wants ahead of its read position: one whole window refill.
constexpr std::uint32_t WINDOW_BYTES = WINDOW_BITS / 8;
// Input needed to enter the fast loop; more than it leaves behind on running short (window
// bytes plus the up to 7 it has looked at but not taken), so the two loops do not take turns.
constexpr std::uint32_t FAST_INPUT_MIN = 32;

// The window load must know the byte order at compile time: guessing one would decode every
// block wrongly on the other, with nothing to show for it but CRC failures.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && defined(__ORDER_BIG_ENDIAN__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DLZ_LITTLE_ENDIAN 1
#elif __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define DLZ_LITTLE_ENDIAN 0
#else
#error "mixed byte order: the window load has no form for it"
#endif
#else
#error "byte order unknown at compile time: this compiler does not define __BYTE_ORDER__"
#endif

BitWindow LoadBigEndian(const std::uint8_t* bytes) {
    BitWindow value;
    std::memcpy(&value, bytes, sizeof(value));
#if DLZ_LITTLE_ENDIAN
#if DLZ_WINDOW_BITS == 64
    value = __builtin_bswap64(value);
#else
    value = __builtin_bswap32(value);
#endif
#endif

    return value;
}

// Decodes symbols until it meets one it leaves to the exact loop, or input runs short. Only
// symbols whose effect has been applied are consumed. Out of line, so that its registers are
// allocated for this loop alone and not around the header states of DlzDecodeBlock.
__attribute__((noinline)) void FastSymbols(DlzDecoder* d, SymbolCursor& cursor) {
    const std::uint8_t* const inputStart = cursor.inputNext;
    const std::uint8_t* const inputEnd = inputStart + cursor.inputLeft;
    const std::uint8_t* in = inputStart;
    // The window holds the unread bits left-aligned; `avail` of them are real input.
    std::int32_t avail = cursor.bitCount;
    BitWindow window = avail == 0 ? 0
                                  : static_cast<BitWindow>(cursor.bitBuffer & ((1u << avail) - 1u))
                                        << (WINDOW_BITS - avail);

    std::int32_t symbolPoint = cursor.symbolPoint;
    std::int32_t selectorIndex = cursor.selectorIndex;
    std::int32_t groupRemaining = cursor.groupRemaining;
    std::int32_t selectedTable = cursor.selectedTable;
    std::int32_t placeCount = cursor.placeCount;

    const std::int32_t endSymbol = cursor.endSymbol;
    const std::int32_t capacity = cursor.capacity;
    const std::int32_t selectorCount = cursor.selectorCount;
    std::uint32_t* const links = cursor.links;
    std::int32_t* const byteCounts = d->byteCounts;
    std::uint8_t* const mtfList = d->mtfList;
    std::int32_t* const mtfBlockStart = d->mtfBlockStart;
    const std::uint16_t* lookup = d->codeLookup[selectedTable];
    std::int32_t minLength = d->minLengths[selectedTable];
    // Where the exact loop would have left `state`: at the last read of the last symbol, the
    // pair's first state if the code had the table's shortest length, else its one-bit state.
    std::int32_t lastState = cursor.state;

    // Run digits are placed as they come: digit d at weight w adds w << d copies of the front
    // byte (bijective base 2), so a digit is a take from position 0 of the move-to-front list and
    // a byte symbol a run of one, and the two share one path with no branch between them (which
    // way the next symbol goes is what the processor guessed worst). The exact loop places a run
    // only when it ends; runCopies is what the current run has placed, given back on leaving.
    std::int32_t runCopies = 0;
    std::int32_t weight = 1;  // of the next run digit
    if (symbolPoint == RUN_SYMBOL) {
        runCopies = cursor.runLength + 1;
        weight = cursor.runWeight;
        if (runCopies > capacity - RUN_GROUP - placeCount) return;
        PlaceRunGrouped(links, placeCount, byteCounts, mtfList[mtfBlockStart[0]], runCopies);
    }

    while (inputEnd - in >= static_cast<std::ptrdiff_t>(WINDOW_BYTES)) {
        // Top up to WINDOW_BITS - 8 .. WINDOW_BITS - 1 bits. Bits below `avail` may already
        // hold the next input bits; they are the same bits, so OR-ing them in again is harmless.
        window |= LoadBigEndian(in) >> avail;
        in += (WINDOW_BITS - 1 - avail) >> 3;
        avail |= WINDOW_BITS - 8;

        if (groupRemaining == 0) {
            if (selectorIndex + 1 >= selectorCount) break;
            ++selectorIndex;
            groupRemaining = DLZ_GROUP_SIZE;
            selectedTable = d->selectors[selectorIndex];
            lookup = d->codeLookup[selectedTable];
            minLength = d->minLengths[selectedTable];
        }

        std::int32_t length;
        std::int32_t symbol;
        const std::uint16_t entry = lookup[window >> (WINDOW_BITS - DLZ_LOOKUP_BITS)];
        if (entry == DLZ_LOOKUP_EXACT) break;
        if (entry != DLZ_LOOKUP_LONG) {
            length = entry >> 9;
            symbol = entry & 0x1FF;
        } else {
            // Longer than the look-up: the limit test, one length at a time, from where the
            // look-up stopped.
            const std::int32_t* const limit = d->codeLimit[selectedTable];
            length = minLength;
            if (length <= DLZ_LOOKUP_BITS) length = DLZ_LOOKUP_BITS + 1;
            std::int32_t value = static_cast<std::int32_t>(window >> (WINDOW_BITS - length));
            while (length <= DLZ_MAX_CODE_LENGTH && value > limit[length]) {
                ++length;
                value = static_cast<std::int32_t>(window >> (WINDOW_BITS - length));
            }
            if (length > DLZ_MAX_CODE_LENGTH) break;
            const std::int32_t slot = value - d->codeBase[selectedTable][length];
            if (slot < 0 || slot >= DLZ_MAX_ALPHABET) break;
            symbol = d->codeSymbols[selectedTable][slot];
            if (symbol < 0 || symbol >= DLZ_MAX_ALPHABET) break;
        }
        if (symbol == endSymbol) break;

        // All ones for a run digit, else zero: masks, not branches, choose between the two.
        const std::int32_t digit = -static_cast<std::int32_t>(symbol <= 1);
        const std::int32_t copies = ((weight << (symbol & 1)) & digit) | (1 & ~digit);
        // With the copies and their last group in the array, no run has grown past the block
        // and the exact loop would refuse neither the run nor the byte.
        if (copies > capacity - RUN_GROUP - placeCount) break;
        PlaceRunGrouped(links, placeCount, byteCounts,
                        DlzMtfTakeToFront(mtfList, mtfBlockStart, (symbol - 1) & ~digit), copies);
        runCopies = (runCopies + copies) & digit;
        weight = ((weight << 1) & digit) | (1 & ~digit);
        lastState = symbolPoint + (length > minLength ? 1 : 0);
        symbolPoint = BYTE_SYMBOL + ((RUN_SYMBOL - BYTE_SYMBOL) & digit);
        window <<= length;
        avail -= length;
        --groupRemaining;
    }
    // Outside a run the exact loop reads neither runLength nor runWeight; they stay as they were.
    if (symbolPoint == RUN_SYMBOL) {
        placeCount -= runCopies;
        byteCounts[mtfList[mtfBlockStart[0]]] -= runCopies;
        cursor.runLength = runCopies - 1;
        cursor.runWeight = weight;
    }
    cursor.state = lastState;

    // Take the bytes the bit-by-bit reader would have taken for the bits consumed, and leave
    // their last four in bitBuffer as it would.
    const std::int32_t loaded = static_cast<std::int32_t>(in - inputStart);
    const std::int32_t bitsFromInput = 8 * loaded - avail;
    const std::int32_t taken = bitsFromInput > 0 ? (bitsFromInput + 7) / 8 : 0;
    std::uint32_t bitBuffer = cursor.bitBuffer;
    if (taken >= 4) {
        bitBuffer = 0;
        for (std::int32_t i = taken - 4; i < taken; ++i)
            bitBuffer = (bitBuffer << 8) | inputStart[i];
    } else {
        for (std::int32_t i = 0; i < taken; ++i)
            bitBuffer = (bitBuffer << 8) | inputStart[i];
    }
    cursor.inputNext = inputStart + taken;
    cursor.inputLeft -= static_cast<std::uint32_t>(taken);
    cursor.bitBuffer = bitBuffer;
    cursor.bitCount = avail - 8 * (loaded - taken);

    cursor.symbolPoint = symbolPoint;
    cursor.selectorIndex = selectorIndex;
    cursor.groupRemaining = groupRemaining;
    cursor.selectedTable = selectedTable;
    cursor.placeCount = placeCount;
}

}  // namespace

// Makes sure at least n unread bits are in the buffer, or suspends.
#define NEED_BITS(n)                                   \
    do {                                               \
        while (bitCount < (n)) {                       \
            if (inputLeft == 0) goto leave;            \
            bitBuffer = (bitBuffer << 8) | *inputNext; \
            ++inputNext;                               \
            --inputLeft;                               \
            bitCount += 8;                             \
        }                                              \
    } while (0)

// One read point: records where to resume, then takes n bits, most significant first.
#define GET_BITS(point, destination, n)                                                      \
    do {                                                                                     \
        state = (point);                                                                     \
        NEED_BITS(n);                                                                        \
        (destination) =                                                                      \
            static_cast<std::int32_t>((bitBuffer >> (bitCount - (n))) & ((1u << (n)) - 1u)); \
        bitCount -= (n);                                                                     \
    } while (0)

// Every data check leaves through here; state stays at the read that exposed the fault.
#define FAIL(code)       \
    do {                 \
        result = (code); \
        goto leave;      \
    } while (0)

std::int32_t DlzDecodeBlock(DlzDecoder* decoder) {
    DlzDecoder* const d = decoder;
    DlzStream* const stream = d->stream;

    if (d->state == START) {
        d->index = d->subIndex = d->tableIndex = d->alphabetSize = d->tableCount = 0;
        d->selectorCount = d->endSymbol = d->selectorIndex = d->groupRemaining = 0;
        d->nextSymbol = d->capacity = d->placeCount = d->runLength = d->runWeight = 0;
        d->currentLength = d->codeLength = d->codeValue = d->codeBit = 0;
        d->selectedTable = d->selectedMinLength = 0;
        d->selectedLimit = d->selectedBase = d->selectedSymbols = nullptr;
    }

    // Load.
    std::int32_t state = d->state;
    std::uint32_t bitBuffer = d->bitBuffer;
    std::int32_t bitCount = d->bitCount;
    const std::uint8_t* inputNext = stream->inputNext;
    std::uint32_t inputLeft = stream->inputLeft;
    const std::uint32_t inputLeftOnEntry = inputLeft;
    std::uint32_t* links = d->links;

    std::int32_t index = d->index;
    std::int32_t subIndex = d->subIndex;
    std::int32_t tableIndex = d->tableIndex;
    std::int32_t alphabetSize = d->alphabetSize;
    std::int32_t tableCount = d->tableCount;
    std::int32_t selectorCount = d->selectorCount;
    std::int32_t endSymbol = d->endSymbol;
    std::int32_t selectorIndex = d->selectorIndex;
    std::int32_t groupRemaining = d->groupRemaining;
    std::int32_t nextSymbol = d->nextSymbol;
    std::int32_t capacity = d->capacity;
    std::int32_t placeCount = d->placeCount;
    std::int32_t runLength = d->runLength;
    std::int32_t runWeight = d->runWeight;
    std::int32_t currentLength = d->currentLength;
    std::int32_t codeLength = d->codeLength;
    std::int32_t codeValue = d->codeValue;
    std::int32_t codeBit = d->codeBit;
    std::int32_t selectedTable = d->selectedTable;
    std::int32_t selectedMinLength = d->selectedMinLength;
    const std::int32_t* selectedLimit = d->selectedLimit;
    const std::int32_t* selectedBase = d->selectedBase;
    const std::int32_t* selectedSymbols = d->selectedSymbols;

    std::int32_t result = OK;
    std::int32_t bits = 0;         // a field just read: mark, type, flag, count
    std::int32_t symbolPoint = 0;  // first state of the pair the current symbol is read with

    switch (state) {
        case START:
            d->blockSizeFactor = DLZ_BLOCK_SIZE_FACTOR;
            // A stream started inside another (dlz_blocks.cpp) may come with its links.
            if (links == nullptr) {
                links = static_cast<std::uint32_t*>(
                    stream->allocHook(stream->hookContext, DLZ_LINK_ARRAY_BYTES, 1));
            }
            if (links == nullptr) FAIL(MEM_ERROR);
            [[fallthrough]];

        // ---- Stream marks and block type ----
        case MARK_1:
            GET_BITS(MARK_1, bits, 8);
            if (bits != 0x44) FAIL(DATA_ERROR_MAGIC);
            [[fallthrough]];
        case MARK_2:
            GET_BITS(MARK_2, bits, 8);
            if (bits != 0x4C) FAIL(DATA_ERROR_MAGIC);
            [[fallthrough]];
        case MARK_3:
            GET_BITS(MARK_3, bits, 8);
            if (bits != 0x5A) FAIL(DATA_ERROR_MAGIC);
            [[fallthrough]];
        case BLOCK_TYPE:
            GET_BITS(BLOCK_TYPE, bits, 8);
            if (bits == 2) {
                state = IDLE;
                result = END_OF_STREAM;
                goto leave;
            }
            if (bits != 1) FAIL(DATA_ERROR_MAGIC);
            d->primaryIndex = 0;
            [[fallthrough]];

        // ---- Block header ----
        case PRIMARY_1:
            GET_BITS(PRIMARY_1, bits, 8);
            d->primaryIndex = d->primaryIndex * 256 + bits;
            [[fallthrough]];
        case PRIMARY_2:
            GET_BITS(PRIMARY_2, bits, 8);
            d->primaryIndex = d->primaryIndex * 256 + bits;
            [[fallthrough]];
        case PRIMARY_3:
            GET_BITS(PRIMARY_3, bits, 8);
            d->primaryIndex = d->primaryIndex * 256 + bits;
            if (d->primaryIndex > DLZ_BLOCK_UNIT * d->blockSizeFactor + DLZ_PRIMARY_SLACK) {
                FAIL(DATA_ERROR);
            }
            index = 0;
            [[fallthrough]];

        // ---- Byte map ----
        case RANGE_MAP:
            while (index < 16) {
                GET_BITS(RANGE_MAP, bits, 1);
                d->rangeUsed[index] = static_cast<std::uint8_t>(bits);
                ++index;
            }
            std::memset(d->byteUsed, 0, sizeof(d->byteUsed));
            index = 0;
            subIndex = 0;
            [[fallthrough]];
        case BYTE_MAP:
            for (; index < 16; ++index) {
                if (!d->rangeUsed[index]) continue;
                while (subIndex < 16) {
                    GET_BITS(BYTE_MAP, bits, 1);
                    if (bits) d->byteUsed[index * 16 + subIndex] = 1;
                    ++subIndex;
                }
                subIndex = 0;
            }
            DlzMakeByteMap(d);
            if (d->usedByteCount == 0) FAIL(DATA_ERROR);
            alphabetSize = d->usedByteCount + 2;
            [[fallthrough]];

        // ---- Selectors ----
        case TABLE_COUNT:
            GET_BITS(TABLE_COUNT, tableCount, 3);
            if (tableCount < DLZ_MIN_TABLES || tableCount > DLZ_MAX_TABLES) FAIL(DATA_ERROR);
            [[fallthrough]];
        case SELECTOR_COUNT:
            GET_BITS(SELECTOR_COUNT, selectorCount, 15);
            if (selectorCount == 0) FAIL(DATA_ERROR);
            index = 0;
            subIndex = 0;
            [[fallthrough]];
        case SELECTOR:
            // The count field allows 32,767 selectors but no block needs more than 18,001
            // groups; a surplus is read to keep the bit position and then dropped, so a block
            // that wants one more group than the table holds fails like any other overrun.
            while (index < selectorCount) {
                GET_BITS(SELECTOR, bits, 1);
                if (bits) {
                    if (++subIndex >= tableCount) FAIL(DATA_ERROR);
                    continue;
                }
                if (index < DLZ_MAX_SELECTORS) {
                    d->selectorsMtf[index] = static_cast<std::uint8_t>(subIndex);
                }
                ++index;
                subIndex = 0;
            }
            if (selectorCount > DLZ_MAX_SELECTORS) selectorCount = DLZ_MAX_SELECTORS;
            {
                std::uint8_t order[DLZ_MAX_TABLES];
                for (std::int32_t t = 0; t < tableCount; ++t)
                    order[t] = static_cast<std::uint8_t>(t);
                for (std::int32_t i = 0; i < selectorCount; ++i) {
                    std::int32_t position = d->selectorsMtf[i];
                    const std::uint8_t table = order[position];
                    for (; position > 0; --position)
                        order[position] = order[position - 1];
                    order[0] = table;
                    d->selectors[i] = table;
                }
            }
            tableIndex = 0;
            [[fallthrough]];

        // ---- Code lengths ----
        case LENGTH_START:
        nextTable:
            GET_BITS(LENGTH_START, currentLength, 5);
            index = 0;
            if (!LengthInRange(currentLength)) FAIL(DATA_ERROR);
            [[fallthrough]];
        case LENGTH_MORE:
        lengthMore:
            GET_BITS(LENGTH_MORE, bits, 1);
            if (bits == 0) {
                d->codeLengths[tableIndex][index] = static_cast<std::uint8_t>(currentLength);
                if (++index < alphabetSize) {
                    if (!LengthInRange(currentLength)) FAIL(DATA_ERROR);
                    goto lengthMore;
                }
                if (++tableIndex < tableCount) goto nextTable;
                goto tablesRead;
            }
            [[fallthrough]];
        case LENGTH_STEP:
            GET_BITS(LENGTH_STEP, bits, 1);
            currentLength += bits ? -1 : 1;
            if (!LengthInRange(currentLength)) FAIL(DATA_ERROR);
            goto lengthMore;

        tablesRead:
            for (std::int32_t t = 0; t < tableCount; ++t) {
                std::int32_t minLength = 32;
                std::int32_t maxLength = 0;
                for (std::int32_t s = 0; s < alphabetSize; ++s) {
                    const std::int32_t length = d->codeLengths[t][s];
                    if (length > maxLength) maxLength = length;
                    if (length < minLength) minLength = length;
                }
                DlzBuildDecodeTables(d->codeLimit[t], d->codeBase[t], d->codeSymbols[t],
                                     d->codeLengths[t], minLength, maxLength, alphabetSize);
                DlzBuildCodeLookup(d->codeLookup[t], d->codeLimit[t], d->codeBase[t],
                                   d->codeSymbols[t], minLength);
                d->minLengths[t] = minLength;
            }

            // ---- Symbols ----
            endSymbol = d->usedByteCount + 1;
            capacity = DLZ_BLOCK_UNIT * d->blockSizeFactor;
            selectorIndex = -1;
            groupRemaining = 0;
            std::memset(d->byteCounts, 0, sizeof(d->byteCounts));
            DlzMtfReset(d->mtfList, d->mtfBlockStart, d->symbolToByte);
            placeCount = 0;
            symbolPoint = FIRST_SYMBOL;
            goto beginSymbol;

        // Resuming inside a symbol: back into the shared decoder, remembering the pair.
        case FIRST_SYMBOL:
        case RUN_SYMBOL:
        case BYTE_SYMBOL:
            symbolPoint = state;
            goto readCode;
        case FIRST_SYMBOL_BIT:
        case RUN_SYMBOL_BIT:
        case BYTE_SYMBOL_BIT:
            symbolPoint = state - 1;
            goto readCodeBit;

        // One symbol. Every symbol counts against its group of 50, whose table is chosen once.
        beginSymbol:
            if (inputLeft >= FAST_INPUT_MIN) {
                SymbolCursor cursor{state,         inputNext,   inputLeft,     bitBuffer,
                                    bitCount,      symbolPoint, selectorIndex, groupRemaining,
                                    selectedTable, placeCount,  runLength,     runWeight,
                                    endSymbol,     capacity,    selectorCount, links};
                FastSymbols(d, cursor);
                state = cursor.state;
                inputNext = cursor.inputNext;
                inputLeft = cursor.inputLeft;
                bitBuffer = cursor.bitBuffer;
                bitCount = cursor.bitCount;
                symbolPoint = cursor.symbolPoint;
                selectorIndex = cursor.selectorIndex;
                groupRemaining = cursor.groupRemaining;
                selectedTable = cursor.selectedTable;
                placeCount = cursor.placeCount;
                runLength = cursor.runLength;
                runWeight = cursor.runWeight;
                selectedMinLength = d->minLengths[selectedTable];
                selectedLimit = d->codeLimit[selectedTable];
                selectedBase = d->codeBase[selectedTable];
                selectedSymbols = d->codeSymbols[selectedTable];
            }
            // The exact loop takes at least this symbol before the fast one may go on.
            if (groupRemaining == 0) {
                if (++selectorIndex >= selectorCount) FAIL(DATA_ERROR);
                groupRemaining = DLZ_GROUP_SIZE;
                selectedTable = d->selectors[selectorIndex];
                selectedMinLength = d->minLengths[selectedTable];
                selectedLimit = d->codeLimit[selectedTable];
                selectedBase = d->codeBase[selectedTable];
                selectedSymbols = d->codeSymbols[selectedTable];
            }
            --groupRemaining;
            codeLength = selectedMinLength;
        readCode:
            GET_BITS(symbolPoint, codeValue, codeLength);
            goto testCode;
        readCodeBit:
            GET_BITS(symbolPoint + 1, codeBit, 1);
            codeValue = codeValue * 2 + codeBit;
        testCode:
            if (codeLength > DLZ_MAX_CODE_LENGTH) FAIL(DATA_ERROR);
            if (codeValue > selectedLimit[codeLength]) {
                ++codeLength;
                goto readCodeBit;
            }
            {
                // Cannot fail for tables built from lengths; kept as a guard on the row.
                const std::int32_t slot = codeValue - selectedBase[codeLength];
                if (slot < 0 || slot >= DLZ_MAX_ALPHABET) FAIL(DATA_ERROR);
                nextSymbol = selectedSymbols[slot];
            }
            if (symbolPoint == RUN_SYMBOL) goto runContinues;

        nextStep:
            if (nextSymbol == endSymbol) goto endOfBlock;
            if (nextSymbol <= 1) {
                runLength = -1;
                runWeight = 1;
                goto runDigit;
            }
            {
                if (placeCount >= capacity) FAIL(DATA_ERROR);
                PlaceByte(links, placeCount, d->byteCounts,
                          DlzMtfTakeToFront(d->mtfList, d->mtfBlockStart, nextSymbol - 1));
            }
            symbolPoint = BYTE_SYMBOL;
            goto beginSymbol;

        // Run digits 0 and 1 weigh 1 and 2 times runWeight (bijective base 2). A run longer
        // than the whole block is refused while its digits come in, which keeps both values far
        // from overflow; one longer than the room left is refused before anything is counted.
        runDigit:
            runLength += runWeight << nextSymbol;
            runWeight <<= 1;
            if (runLength >= capacity) FAIL(DATA_ERROR);
            symbolPoint = RUN_SYMBOL;
            goto beginSymbol;
        runContinues:
            if (nextSymbol <= 1) goto runDigit;
            ++runLength;
            if (runLength > capacity - placeCount) FAIL(DATA_ERROR);
            PlaceRun(links, placeCount, d->byteCounts, d->mtfList[d->mtfBlockStart[0]], runLength);
            goto nextStep;

        endOfBlock:
            if (d->primaryIndex >= placeCount) FAIL(DATA_ERROR);
            d->outRunLength = 0;
            d->outByte = 0;
            state = OUTPUT;
            d->cumulativeCounts[0] = 0;
            for (std::int32_t c = 1; c <= 256; ++c)
                d->cumulativeCounts[c] = d->cumulativeCounts[c - 1] + d->byteCounts[c - 1];
            d->links = links;
            DlzWalkBlock(d, static_cast<std::uint32_t>(d->primaryIndex), placeCount);
            d->nextByte = d->blockBytes[0];
            d->placesUsed = 1;
            goto leave;

        default:
            DlzInternalError(DLZ_INTERNAL_ERROR_STATE);
    }

leave:
    // Store.
    d->state = state;
    d->bitBuffer = bitBuffer;
    d->bitCount = bitCount;
    d->links = links;
    {
        const std::uint32_t taken = inputLeftOnEntry - inputLeft;
        stream->inputNext = inputNext;
        stream->inputLeft = inputLeft;
        stream->inputTotalLow += taken;
        if (stream->inputTotalLow < taken) ++stream->inputTotalHigh;
    }
    d->index = index;
    d->subIndex = subIndex;
    d->tableIndex = tableIndex;
    d->alphabetSize = alphabetSize;
    d->tableCount = tableCount;
    d->selectorCount = selectorCount;
    d->endSymbol = endSymbol;
    d->selectorIndex = selectorIndex;
    d->groupRemaining = groupRemaining;
    d->nextSymbol = nextSymbol;
    d->capacity = capacity;
    d->placeCount = placeCount;
    d->runLength = runLength;
    d->runWeight = runWeight;
    d->currentLength = currentLength;
    d->codeLength = codeLength;
    d->codeValue = codeValue;
    d->codeBit = codeBit;
    d->selectedTable = selectedTable;
    d->selectedMinLength = selectedMinLength;
    d->selectedLimit = selectedLimit;
    d->selectedBase = selectedBase;
    d->selectedSymbols = selectedSymbols;
    return result;
}
