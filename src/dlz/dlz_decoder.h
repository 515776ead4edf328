// Private state of the block-sorting decompressor, shared by the block decoder, the table
// builders, the output stage and the driver. Every block of a DLZ stream is decoded into one
// link array (a position's byte in the low 8 bits, its rank among the positions holding that
// byte in the upper 24 bits, which with the cumulative counts names the position before it in
// the text), so the decoder needs one 3.6 MB array per stream and nothing per block; the record
// itself carries one block-sized byte buffer, the block in output order.
#pragma once

#include <cstdint>

#include "dlz.h"

// The move-to-front shift and the block-mark scan have SSE2 forms that carry about a quarter
// of the decoder's speed. Every x86-64 CPU has SSE2; a 32-bit x86 build gets it only when asked
// for, so a build that forgot to ask fails here instead of shipping the slow forms unnoticed.
#if defined(__i386__) && !(defined(__SSE2__) && defined(__SSE2_MATH__))
#error "32-bit x86 builds of the decoder need -msse2 -mfpmath=sse"
#endif

// Format and decoder limits.
constexpr std::int32_t DLZ_BLOCK_SIZE_FACTOR = 9;       // in units of 100,000 positions
constexpr std::int32_t DLZ_BLOCK_UNIT = 100000;         // positions per unit of the factor
constexpr std::int32_t DLZ_LINK_ARRAY_BYTES = 3600000;  // 900,000 words of 32 bits
constexpr std::int32_t DLZ_PRIMARY_SLACK = 10;          // header accepts capacity + 10
constexpr std::int32_t DLZ_GROUP_SIZE = 50;             // symbols per selector
constexpr std::int32_t DLZ_MAX_SELECTORS = 18002;       // 2 + 900,000 / 50
constexpr std::int32_t DLZ_MIN_TABLES = 2;
constexpr std::int32_t DLZ_MAX_TABLES = 6;
constexpr std::int32_t DLZ_MAX_ALPHABET = 258;  // 256 byte values + 2 run digits
constexpr std::int32_t DLZ_MIN_CODE_LENGTH = 1;
constexpr std::int32_t DLZ_MAX_CODE_LENGTH = 20;
constexpr std::int32_t DLZ_LENGTH_ROWS = 23;  // limit/base rows use lengths 0 to 22
constexpr std::int32_t DLZ_MTF_AREA = 4096;   // 16 blocks of 16 entries, with room to slide
constexpr std::int32_t DLZ_MTF_BLOCKS = 16;
constexpr std::int32_t DLZ_MTF_BLOCK_SIZE = 16;
constexpr std::int32_t DLZ_INTERNAL_ERROR_STATE = 4001;
constexpr std::int32_t DLZ_LOOKUP_BITS = 10;        // code bits resolved by one table look-up
constexpr std::uint16_t DLZ_LOOKUP_LONG = 0;        // code longer than the look-up bits
constexpr std::uint16_t DLZ_LOOKUP_EXACT = 0xFFFF;  // leave this code to the exact path
constexpr std::int32_t DLZ_BLOCK_BYTES = 900001;    // a whole block's walk plus its look-ahead
constexpr std::int32_t DLZ_WALK_SLACK = 4352;       // room the walk's lane chunks need beyond it

// State numbers are fixed: the driver tests 1, 2, 10 and 14, and takes anything from 10 up as
// the decoder's turn. From 14 up each number is one read of the bit reader, where a call that
// runs out of input resumes.
namespace dlz {
enum State : std::int32_t {
    IDLE = 1,               // end mark read; only DlzDecompressEnd is left
    OUTPUT = 2,             // a block is walked and waits for DlzOutputBlock
    START = 10,             // nothing read yet; the link array is still to be allocated
    MARK_1 = 14,            // 8 bits, must be 0x44
    MARK_2 = 15,            // 8 bits, must be 0x4C
    MARK_3 = 16,            // 8 bits, must be 0x5A
    BLOCK_TYPE = 17,        // 8 bits: 1 block, 2 end of stream
    PRIMARY_1 = 25,         // primary index, most significant byte
    PRIMARY_2 = 26,         // primary index, middle byte
    PRIMARY_3 = 27,         // primary index, least significant byte
    RANGE_MAP = 28,         // 1 bit per range of 16 byte values
    BYTE_MAP = 29,          // 1 bit per byte value of a marked range
    TABLE_COUNT = 30,       // 3 bits, 2 to 6 tables
    SELECTOR_COUNT = 31,    // 15 bits, at least 1
    SELECTOR = 32,          // 1 bit of a unary selector
    LENGTH_START = 33,      // 5 bits, a table's starting code length
    LENGTH_MORE = 34,       // 1 bit: 0 gives the symbol its length, 1 a step follows
    LENGTH_STEP = 35,       // 1 bit: 0 lengthens, 1 shortens
    FIRST_SYMBOL = 36,      // shortest code of the block's first symbol
    FIRST_SYMBOL_BIT = 37,  // one more bit of that code
    RUN_SYMBOL = 38,        // shortest code of the symbol after a run digit
    RUN_SYMBOL_BIT = 39,    // one more bit of that code
    BYTE_SYMBOL = 40,       // shortest code of the symbol after a byte symbol
    BYTE_SYMBOL_BIT = 41,   // one more bit of that code
};
}  // namespace dlz

struct DlzDecoder {
    DlzStream* stream;             // the stream that owns this decoder
    std::int32_t state;            // a dlz::State: where the next call resumes
    std::uint8_t outByte;          // byte of the output run in progress
    std::int32_t outRunLength;     // copies of outByte still to write
    std::uint32_t bitBuffer;       // unread bits are its low bitCount bits
    std::int32_t bitCount;         // 0 to 27 between calls
    std::int32_t blockSizeFactor;  // 9, set when the stream starts
    std::uint8_t smallMode;        // stored as given; every block uses the one link-array layout
    std::int32_t verbosity;        // stored as given; nothing depends on it
    std::int32_t primaryIndex;     // row of the block's text among its sorted rotations
    std::int32_t nextByte;         // the block's next byte, fetched one step ahead of the run
    std::int32_t byteCounts[256];  // positions of the current block holding each byte value
    std::int32_t placesUsed;       // walk steps taken in the current block, look-ahead included
    std::int32_t cumulativeCounts[257];            // positions holding a byte value below the index
    std::uint32_t* links;                          // 900,000 words: byte low, its rank high; owned
    std::int32_t usedByteCount;                    // byte values in use in the current block
    std::uint8_t byteUsed[256];                    // flag per byte value
    std::uint8_t rangeUsed[16];                    // flag per range of 16 byte values
    std::uint8_t symbolToByte[256];                // byte value of each symbol index, ascending
    std::uint8_t mtfList[DLZ_MTF_AREA];            // move-to-front list, 16 blocks of 16 entries
    std::int32_t mtfBlockStart[DLZ_MTF_BLOCKS];    // index in mtfList of each block's first entry
    std::uint8_t selectors[DLZ_MAX_SELECTORS];     // table number of each group of 50 symbols
    std::uint8_t selectorsMtf[DLZ_MAX_SELECTORS];  // selectors as read, move-to-front coded
    std::uint8_t codeLengths[DLZ_MAX_TABLES][DLZ_MAX_ALPHABET];  // per table and symbol
    std::int32_t codeLimit[DLZ_MAX_TABLES][DLZ_MAX_ALPHABET];    // largest code of each length
    std::int32_t codeBase[DLZ_MAX_TABLES][DLZ_MAX_ALPHABET];     // code minus base = symbol slot
    std::int32_t codeSymbols[DLZ_MAX_TABLES][DLZ_MAX_ALPHABET];  // by length, then symbol
    std::int32_t minLengths[DLZ_MAX_TABLES];  // shortest code length of each table
    // Per table and next DLZ_LOOKUP_BITS bits of input: length << 9 | symbol of the code they
    // begin, DLZ_LOOKUP_LONG if the code is longer, DLZ_LOOKUP_EXACT if only the exact path may
    // decode it (a code the tables cannot resolve to a symbol).
    std::uint16_t codeLookup[DLZ_MAX_TABLES][1 << DLZ_LOOKUP_BITS];

    // Working fields of DlzDecodeBlock: held in locals while it runs, stored on every return.
    std::int32_t index;                 // range, selector, or symbol whose length is being read
    std::int32_t subIndex;              // byte within a range; one-bits of the current selector
    std::int32_t tableIndex;            // table whose code lengths are being read
    std::int32_t alphabetSize;          // used byte values + 2
    std::int32_t tableCount;            // coding tables of the block
    std::int32_t selectorCount;         // selectors stored (a surplus beyond the table is dropped)
    std::int32_t endSymbol;             // alphabetSize - 1
    std::int32_t selectorIndex;         // selector of the current group, -1 before the first
    std::int32_t groupRemaining;        // symbols left in the current group
    std::int32_t nextSymbol;            // the symbol last decoded
    std::int32_t capacity;              // positions a block may hold
    std::int32_t placeCount;            // positions filled; the output stage ends the block by it
    std::int32_t runLength;             // run being accumulated from its digits
    std::int32_t runWeight;             // weight of the next run digit
    std::int32_t currentLength;         // code length while a table's lengths are read
    std::int32_t codeLength;            // bits of the code being decoded
    std::int32_t codeValue;             // value of those bits
    std::int32_t codeBit;               // the last single code bit read
    std::int32_t selectedTable;         // table of the current group
    std::int32_t selectedMinLength;     // its shortest code length
    const std::int32_t* selectedLimit;  // its codeLimit row
    const std::int32_t* selectedBase;   // its codeBase row
    const std::int32_t* selectedSymbols;  // its codeSymbols row

    // The caller of DlzBlockStart lent `links`: it is given back, never freed.
    std::uint8_t linksLent;

    // The block in output order: byte k is the one the walk's step k + 1 yields, the step after
    // the block's last byte included. Filled when the block is walked; DlzOutputBlock reads it.
    // The walk also writes its lane chunks here first, hence the slack.
    std::uint8_t blockBytes[DLZ_BLOCK_BYTES + DLZ_WALK_SLACK];
};

// Block decoder: reads from the stream mark to the end of one block (or to the end mark),
// suspending with OK whenever input runs out. Sets state OUTPUT when a block is walked.
std::int32_t DlzDecodeBlock(DlzDecoder* decoder);

// Fills symbolToByte and usedByteCount from byteUsed.
void DlzMakeByteMap(DlzDecoder* decoder);

// Builds one table's canonical-code rows from its code lengths.
void DlzBuildDecodeTables(std::int32_t* limitRow, std::int32_t* baseRow, std::int32_t* symbolsRow,
                          const std::uint8_t* lengthsRow, std::int32_t minLength,
                          std::int32_t maxLength, std::int32_t alphabetSize);

// Fills codeLookup for one table from its finished codeLimit, codeBase and codeSymbols rows.
void DlzBuildCodeLookup(std::uint16_t* lookup, const std::int32_t* limitRow,
                        const std::int32_t* baseRow, const std::int32_t* symbolsRow,
                        std::int32_t minLength);

// Walks the just-decoded block into blockBytes, backwards from `origin` (the primary index, whose
// byte is the block's last) through links and cumulativeCounts. The first placeCount words of
// links may be used as scratch: a walked block needs them no more.
void DlzWalkBlock(DlzDecoder* decoder, std::uint32_t origin, std::int32_t placeCount);

// Writes the walked block out as far as the stream's output room allows.
void DlzOutputBlock(DlzDecoder* decoder);

// Reports a decoder state that no input can produce and ends the process with status 3.
[[noreturn]] void DlzInternalError(std::int32_t number);
