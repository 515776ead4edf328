// Public face of the block-sorting decompressor: the stream record a caller feeds, the result
// codes, and the three stream operations. The decoder state behind `decoder` is private to
// src/dlz/.
#pragma once

#include <cstdint>

// The result codes keep their names in a namespace of their own, so that a program
// may use them beside other libraries' (curses has OK and ERR as macros; the macro is set
// aside while the codes are declared, and back in force after).
#pragma push_macro("OK")
#undef OK
namespace dlz {
enum Result : std::int32_t {
    OK = 0,
    END_OF_STREAM = 4,
    SEQUENCE_ERROR = -1,
    PARAM_ERROR = -2,
    MEM_ERROR = -3,
    DATA_ERROR = -4,
    DATA_ERROR_MAGIC = -5,
    IO_ERROR = -6,
    UNEXPECTED_EOF = -7,
};
}  // namespace dlz
#pragma pop_macro("OK")

struct DlzDecoder;

using DlzAllocHook = void* (*)(void* hookContext, std::int32_t count, std::int32_t size);
using DlzFreeHook = void (*)(void* hookContext, void* pointer);

struct DlzStream {
    const std::uint8_t* inputNext;  // next compressed byte to consume
    std::uint32_t inputLeft;        // compressed bytes available at inputNext
    std::uint32_t inputTotalLow;    // 64-bit count of compressed bytes taken, low half
    std::uint32_t inputTotalHigh;   // ... high half
    std::uint8_t* outputNext;       // where the next decompressed byte goes
    std::uint32_t outputLeft;       // room left at outputNext
    std::uint32_t outputTotalLow;   // 64-bit count of bytes produced, low half
    std::uint32_t outputTotalHigh;  // ... high half
    DlzDecoder* decoder;            // owned by the decompressor between Init and End
    DlzAllocHook allocHook;         // null selects DlzDefaultAlloc
    DlzFreeHook freeHook;           // null selects DlzDefaultFree
    void* hookContext;              // passed unchanged to both hooks
};

std::int32_t DlzDecompressInit(DlzStream* stream, std::int32_t verbosity, std::int32_t smallMode);
std::int32_t DlzDecompress(DlzStream* stream);
std::int32_t DlzDecompressEnd(DlzStream* stream);

void* DlzDefaultAlloc(void* hookContext, std::int32_t count, std::int32_t size);
void DlzDefaultFree(void* hookContext, void* pointer);

const char* DlzVersion();
