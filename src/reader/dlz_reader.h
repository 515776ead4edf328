// The compressed-stream reader: the bridge from the archive reader to the block-sorting
// decompressor. It refills its input from wherever the archive reader stands, deciphers each
// refill when the current entry is encrypted, and decodes until the stream's end mark,
// knowing nothing of the entry's recorded sizes.
#pragma once

#include <cstdint>

#include "dlz.h"

class CTorvex;

constexpr std::int32_t DLZ_READ_REFILL = 5000;

// One read handle, from DlzReadOpen to DlzReadClose.
struct DlzReader {
    CTorvex* reader;                            // supplies the compressed bytes; not owned
    std::uint8_t inputBuffer[DLZ_READ_REFILL];  // last refill, already deciphered
    DlzStream stream;                           // input points into inputBuffer; default hooks
    std::int32_t lastResult;                    // code of the last open or read
    bool initialised;                           // DlzDecompressInit succeeded; End on close
};

// Every operation stores the result code it settles in *resultOut when resultOut is given.

// A handle ready to read, or null (PARAM_ERROR, MEM_ERROR). The prefix bytes, at most
// DLZ_READ_REFILL of them, are decoded before anything is read from the archive.
DlzReader* DlzReadOpen(std::int32_t* resultOut, CTorvex* reader, std::int32_t verbosity,
                       std::int32_t smallMode, const std::uint8_t* prefix,
                       std::int32_t prefixCount);

// Decodes up to length bytes into buffer. Returns the count placed there: length with OK, the
// bytes before the end mark with END_OF_STREAM, 0 on any failure.
std::int32_t DlzRead(std::int32_t* resultOut, DlzReader* handle, std::uint8_t* buffer,
                     std::int32_t length);

// The count (0 to length), 0 once the stream has ended, -1 on any failure.
std::int32_t DlzReadSimple(DlzReader* handle, std::uint8_t* buffer, std::int32_t length);

// Ends the decompressor and releases the handle; a null handle is accepted.
void DlzReadClose(std::int32_t* resultOut, DlzReader* handle);
