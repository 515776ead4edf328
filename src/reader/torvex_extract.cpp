// Entry extraction: one path per compression method turns the current entry's stored data
// back into its bytes, in fixed chunks, deciphering each chunk right after it is read. Every
// decoded byte goes into a running CRC-32 and then to the target; the CRC alone decides the
// result, whatever the target accepted. Nothing is allocated per chunk: the chunk buffers
// live in the path's frame, and only zlib's state or the stream reader is allocated per entry.
//
// The target is either the caller's memory buffer, which keeps exactly the entry's first
// bufferSize bytes, or a sink that streams every byte and may stop the extraction.
#include <zlib.h>

#include <cstring>

#include "dlz_reader.h"
#include "torvex.h"
#include "torvex_check.h"

constexpr std::uint32_t STORED_CHUNK = 8192;   // stored path: read, decipher, store
constexpr std::uint32_t INFLATE_CHUNK = 4096;  // deflate path: input chunk and output window
constexpr int RAW_DEFLATE_WINDOW_BITS = -15;   // raw deflate, no zlib or gzip framing
constexpr const char* ZLIB_INTERFACE_VERSION = "1.2.3";
constexpr std::int32_t DLZ_VERBOSITY = 1;

// The host's zlib checks the stream record size we pass; on the 32-bit target that is 56.
static_assert(sizeof(void*) != 4 || sizeof(z_stream) == 56,
              "z_stream must be the 56-byte record of the 32-bit zlib interface");

std::uint32_t CTorvex::Crc32(std::uint32_t crc, const std::uint8_t* bytes,
                             std::uint32_t count) const {
    if (crcFunction != nullptr) return crcFunction(crc, bytes, count);
    return static_cast<std::uint32_t>(crc32(crc, bytes, count));
}

// ---- storing -------------------------------------------------------------------------------

int CTorvex::WriteToTarget(ExtractTarget* target, const std::uint8_t* data, std::uint32_t length) {
    if (target->aborted) return -1;
    target->decoded += length;
    if (target->sink != nullptr) {
        if (length > 0 && !target->sink->Write(data, length)) {
            target->aborted = true;
            return -1;
        }
        return static_cast<int>(length);
    }
    if (target->buffer == nullptr) return static_cast<int>(length);
    if (target->overflowReported) return -1;

    // Room is measured by subtraction so that written + length can never wrap.
    const std::uint32_t room = target->bufferSize - target->written;
    if (length > room) {
        // Keep the part that fits and nothing after it: the buffer then holds the entry's
        // first bufferSize bytes in order, never bytes of a later chunk at an earlier offset.
        std::memcpy(target->buffer + target->written, data, room);
        target->written = target->bufferSize;
        target->overflowReported = true;
        TORVEX_CHECK_REPORT();
        return -1;
    }
    std::memcpy(target->buffer + target->written, data, length);
    target->written += length;
    return static_cast<int>(length);
}

// ---- method 0: stored ------------------------------------------------------------------------

int CTorvex::CopyStored(ExtractTarget* target, EntryRecord* entry) {
    const bool encrypted = IsCurrentEntryEncrypted() != 0;
    std::uint32_t crc = 0;
    std::uint8_t chunk[STORED_CHUNK];

    Seek(entry->dataPosition);
    std::uint64_t remaining = entry->compressedSize;
    lastError = ERR_NONE;
    while (remaining > 0) {
        const auto n =
            static_cast<std::uint32_t>(remaining < STORED_CHUNK ? remaining : STORED_CHUNK);
        // A short read is a failure of its own, not a CRC question over part of the data.
        if (!Read(chunk, n, nullptr)) {
            lastError = ERR_CANT_READ_FILE;
            return 0;
        }
        if (encrypted) DecryptBuffer(n, chunk);
        crc = Crc32(crc, chunk, n);
        WriteToTarget(target, chunk, n);
        if (target->aborted) {
            lastError = ERR_USER_ABORTED;
            return 0;
        }
        remaining -= n;
    }
    if (crc != entry->crc) {
        lastError = ERR_INVALID_CRC;
        return 0;
    }
    return 1;
}

// ---- method 1: block-sorting -----------------------------------------------------------------

// Decodes to the stream's end mark whatever the recorded sizes say; the stream reader fetches
// and deciphers the input itself.
int CTorvex::DecodeDlz(ExtractTarget* target, EntryRecord* entry) {
    Seek(entry->dataPosition);
    std::int32_t openResult = dlz::OK;
    DlzReader* handle = DlzReadOpen(&openResult, this, DLZ_VERBOSITY, 0, nullptr, 0);
    if (handle == nullptr) {
        TORVEX_CHECK_REPORT();
        return 0;
    }
    lastError = ERR_NONE;
    DlzChunk chunk;
    DlzDecodeChunks(this, target, &chunk,
                    [handle](std::uint8_t* room, std::uint32_t length, std::uint32_t* produced) {
                        std::int32_t result = dlz::OK;
                        const std::int32_t n =
                            DlzRead(&result, handle, room, static_cast<std::int32_t>(length));
                        *produced = static_cast<std::uint32_t>(n);
                        return result;
                    });
    std::int32_t closeResult = dlz::OK;
    DlzReadClose(&closeResult, handle);
    return DlzChunksResult(this, chunk, *entry);
}

// ---- method 2: deflate -----------------------------------------------------------------------

// Input is read only when the previous chunk is used up, so nothing behind the end of the
// deflate stream is read. A stream that cannot go on makes inflate fail, which ends the loop.
int CTorvex::InflateEntry(ExtractTarget* target, EntryRecord* entry) {
    const bool encrypted = IsCurrentEntryEncrypted() != 0;
    std::uint32_t crc = 0;
    int result = 0;
    std::uint8_t input[INFLATE_CHUNK];
    std::uint8_t window[INFLATE_CHUNK];
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);  // zlib's default memory functions

    Seek(entry->dataPosition);
    // A failed initialisation is not checked here: the first inflate then fails with code 18.
    inflateInit2_(&stream, RAW_DEFLATE_WINDOW_BITS, ZLIB_INTERFACE_VERSION,
                  static_cast<int>(sizeof(z_stream)));
    std::uint64_t remaining = entry->compressedSize;
    stream.next_out = window;
    stream.avail_out = INFLATE_CHUNK;
    lastError = ERR_NONE;

    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            const auto n =
                static_cast<std::uint32_t>(remaining < INFLATE_CHUNK ? remaining : INFLATE_CHUNK);
            if (!Read(input, n, nullptr)) {
                lastError = ERR_CANT_READ_FILE;
                break;
            }
            if (encrypted) DecryptBuffer(n, input);
            remaining -= n;
            stream.next_in = input;
            stream.avail_in = n;
        }
        const int status = inflate(&stream, Z_SYNC_FLUSH);

        // What one call produced counts before its status is looked at, errors included.
        const std::uint32_t produced = INFLATE_CHUNK - stream.avail_out;
        crc = Crc32(crc, window, produced);
        WriteToTarget(target, window, produced);
        stream.next_out = window;
        stream.avail_out = INFLATE_CHUNK;
        if (target->aborted) {
            lastError = ERR_USER_ABORTED;
            break;
        }

        if (status == Z_STREAM_END) {
            if (crc == entry->crc) {
                result = 1;
            } else {
                lastError = ERR_INVALID_CRC;
            }
            break;
        }
        if (status != Z_OK) {
            lastError = ERR_INFLATE_FAILED;
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

// ---- dispatch and public operations ----------------------------------------------------------

int CTorvex::ExtractByMethod(ExtractTarget* target) {
    EntryRecord* entry = currentEntry;
    if (entry == nullptr) {
        TORVEX_CHECK_REPORT();
        lastError = ERR_GENERAL;
        return 0;
    }
    if (entry->method > METHOD_DEFLATE) {
        lastError = ERR_UNKNOWN_METHOD;
        TORVEX_CHECK_REPORT();
        return 0;
    }
    // The keys must stand at the entry's first data byte before any path reads it.
    if (IsCurrentEntryEncrypted() && !PrepareKeys(*entry)) return 0;

    switch (entry->method) {
        case METHOD_STORED:
            return CopyStored(target, entry);
        case METHOD_DLZ:
            if (blockDecoder != nullptr) return blockDecoder->Decode(this, target, entry);
            return DecodeDlz(target, entry);
        default:
            return InflateEntry(target, entry);
    }
}

int CTorvex::ExtractToMemory(void* buffer, std::uint32_t bufferSize, bool* fitted,
                             std::uint64_t* decoded) {
    ExtractTarget target{};
    target.buffer = static_cast<std::uint8_t*>(buffer);
    target.bufferSize = buffer != nullptr ? bufferSize : 0;
    const int result = ExtractByMethod(&target);
    if (fitted != nullptr) *fitted = !target.overflowReported;
    if (decoded != nullptr) *decoded = target.decoded;
    return result;
}

int CTorvex::ExtractToSink(ExtractSink* sink) {
    ExtractTarget target{};
    target.sink = sink;
    return ExtractByMethod(&target);
}
