// The compressed-stream reader: the bridge from the archive reader to the block-sorting
// decompressor. It refills its input from wherever the archive reader stands, deciphers each
// refill when the current entry is encrypted, and decodes until the stream's end mark,
// knowing nothing of the entry's recorded sizes.
//
// Its refill-and-decode loop and the block-sorting path's chunk loop are here for every
// decoder of that path, not only DecodeDlz: a decoder that stands in for it (CTorvex::
// blockDecoder) hands its bytes over and decodes whatever it cannot take ahead through the
// same two loops, so the same input gives the same refills, chunks, results and lastError.
#pragma once

#include <cstdint>

#include "dlz.h"
#include "torvex.h"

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

// ---- refills ---------------------------------------------------------------------------------

// One refill as the stream reader takes it: DLZ_READ_REFILL bytes asked of the archive reader
// into `to`, deciphered when `encrypted`. Returns the count delivered, 0 when none came; the
// read's own result is not looked at, so bytes delivered before a failure count.
std::uint32_t DlzTakeRefill(CTorvex* reader, std::uint8_t* to, bool encrypted);

// The compressed input of one stream, refill by refill in stream order.
class DlzRefillSource {
  public:
    // Points *bytes at the next refill, which stays valid until the next call, and returns its
    // length; 0 when none came.
    virtual std::uint32_t Next(const std::uint8_t** bytes) = 0;
    // True when no refill follows: the archive reader stood at the end of its data after the
    // last one.
    virtual bool AtEnd() const = 0;

  protected:
    ~DlzRefillSource() = default;
};

// Decodes into the stream's output room from the input it holds and, whenever that is used up
// and the source has more, the next refill. Ends with OK once the room is full, END_OF_STREAM
// at the end mark, IO_ERROR when a refill brought nothing, UNEXPECTED_EOF when the source has
// ended and the decoder still wants input, or the decoder's own failure. With no room at all
// it only decodes on through the input at hand, as the decoder does after filling the room.
std::int32_t DlzDecodeRefills(DlzStream* stream, DlzRefillSource* source);

// ---- chunks ----------------------------------------------------------------------------------

// Output of the block-sorting path on its way to the target, DLZ_OUTPUT_CHUNK bytes at a time,
// and the running CRC of what the target was given.
struct DlzChunk {
    std::uint8_t bytes[DLZ_OUTPUT_CHUNK];
    std::uint32_t fill = 0;
    std::uint32_t crc = 0;
};

// Gives the chunk's bytes to the target, adds them to the CRC and empties the chunk. False,
// with lastError "user aborted", when the target stopped the extraction.
bool DlzHandOver(CTorvex* reader, ExtractTarget* target, DlzChunk* chunk);

// Fills the chunk with fill(room, length, &produced), which returns a DlzDecodeRefills code
// and the count it placed at room, and hands over every full chunk and the last, partial one.
// A failed fill hands over nothing, not even a room it filled before it went on and failed.
// Stops at the end mark (true), at a failure (lastError "decompress failed") or when the target
// stops the extraction.
template <typename Fill>
bool DlzDecodeChunks(CTorvex* reader, ExtractTarget* target, DlzChunk* chunk, Fill fill) {
    for (;;) {
        std::uint32_t produced = 0;
        const std::int32_t result =
            fill(chunk->bytes + chunk->fill, DLZ_OUTPUT_CHUNK - chunk->fill, &produced);
        if (result != dlz::OK && result != dlz::END_OF_STREAM) {
            reader->lastError = ERR_DLZ_DECOMPRESS_FAILED;
            return false;
        }
        chunk->fill += produced;
        if (chunk->fill > 0 && !DlzHandOver(reader, target, chunk)) return false;
        if (result == dlz::END_OF_STREAM) return true;
    }
}

// The block-sorting extraction's result once decoding has stopped: 1 when nothing failed and
// the CRC of what the target was given is the entry's, else 0 with lastError set.
int DlzChunksResult(CTorvex* reader, const DlzChunk& chunk, const EntryRecord& entry);
