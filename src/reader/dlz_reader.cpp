// The compressed-stream reader. A refill always asks the archive reader for a full
// DLZ_READ_REFILL bytes and uses what arrives, so the last refill of an entry may take bytes
// of the records behind it; those lie after the end mark and are never decoded. The cipher
// keys live in the archive reader, so deciphering runs on across refills and calls.
#include "dlz_reader.h"

#include <cstdlib>
#include <cstring>

#include "torvex.h"

constexpr std::int32_t MAX_VERBOSITY = 4;

static void Settle(std::int32_t* resultOut, DlzReader* handle, std::int32_t code) {
    if (resultOut != nullptr) *resultOut = code;
    if (handle != nullptr) handle->lastResult = code;
}

// Takes the next refill from the archive. False when it delivered nothing.
static bool Refill(DlzReader* handle, bool encrypted) {
    std::uint32_t delivered = 0;
    handle->reader->Read(handle->inputBuffer, DLZ_READ_REFILL, &delivered);
    if (encrypted) handle->reader->DecryptBuffer(delivered, handle->inputBuffer);
    if (delivered == 0) return false;
    handle->stream.inputNext = handle->inputBuffer;
    handle->stream.inputLeft = delivered;
    return true;
}

// ---- public operations -----------------------------------------------------------------------

DlzReader* DlzReadOpen(std::int32_t* resultOut, CTorvex* reader, std::int32_t verbosity,
                       std::int32_t smallMode, const std::uint8_t* prefix,
                       std::int32_t prefixCount) {
    Settle(resultOut, nullptr, OK);
    const bool badPrefix =
        prefix == nullptr ? prefixCount != 0 : prefixCount < 0 || prefixCount > DLZ_READ_REFILL;
    if (reader == nullptr || (smallMode != 0 && smallMode != 1) || verbosity < 0 ||
        verbosity > MAX_VERBOSITY || badPrefix) {
        Settle(resultOut, nullptr, PARAM_ERROR);
        return nullptr;
    }

    auto* handle = static_cast<DlzReader*>(std::malloc(sizeof(DlzReader)));
    if (handle == nullptr) {
        Settle(resultOut, nullptr, MEM_ERROR);
        return nullptr;
    }
    // Null hooks and context select the decompressor's default heap hooks.
    std::memset(handle, 0, sizeof(DlzReader));
    Settle(resultOut, handle, OK);
    handle->reader = reader;
    if (prefixCount > 0) std::memcpy(handle->inputBuffer, prefix, prefixCount);

    const std::int32_t init = DlzDecompressInit(&handle->stream, verbosity, smallMode);
    if (init != OK) {
        Settle(resultOut, nullptr, init);
        std::free(handle);
        return nullptr;
    }
    handle->stream.inputNext = handle->inputBuffer;
    handle->stream.inputLeft = static_cast<std::uint32_t>(prefixCount);
    handle->initialised = true;
    return handle;
}

std::int32_t DlzRead(std::int32_t* resultOut, DlzReader* handle, std::uint8_t* buffer,
                     std::int32_t length) {
    Settle(resultOut, nullptr, OK);
    if (handle == nullptr) {
        Settle(resultOut, nullptr, PARAM_ERROR);
        return 0;
    }
    const bool encrypted = handle->reader->IsCurrentEntryEncrypted() != 0;

    // After the end mark nothing more is refilled: the stream is done, and reading on would
    // only move the archive reader and the keys over bytes that nobody decodes.
    if (handle->lastResult == END_OF_STREAM || handle->lastResult == SEQUENCE_ERROR) {
        Settle(resultOut, handle, SEQUENCE_ERROR);
        return 0;
    }
    handle->lastResult = OK;
    if (buffer == nullptr || length < 0) {
        Settle(resultOut, handle, PARAM_ERROR);
        return 0;
    }
    if (length == 0) {
        Settle(resultOut, handle, OK);
        return 0;
    }

    DlzStream& stream = handle->stream;
    stream.outputLeft = static_cast<std::uint32_t>(length);
    stream.outputNext = buffer;
    for (;;) {
        if (stream.inputLeft == 0 && !handle->reader->AtEnd() && !Refill(handle, encrypted)) {
            Settle(resultOut, handle, IO_ERROR);
            return 0;
        }
        const std::int32_t r = DlzDecompress(&stream);
        if (r == END_OF_STREAM) {
            Settle(resultOut, handle, END_OF_STREAM);
            return length - static_cast<std::int32_t>(stream.outputLeft);
        }
        if (r != OK) {
            Settle(resultOut, handle, r);
            return 0;
        }
        if (handle->reader->AtEnd() && stream.inputLeft == 0 && stream.outputLeft > 0) {
            Settle(resultOut, handle, UNEXPECTED_EOF);
            return 0;
        }
        if (stream.outputLeft == 0) {
            Settle(resultOut, handle, OK);
            return length;
        }
    }
}

std::int32_t DlzReadSimple(DlzReader* handle, std::uint8_t* buffer, std::int32_t length) {
    if (handle != nullptr && handle->lastResult == END_OF_STREAM) return 0;
    std::int32_t r = OK;
    const std::int32_t n = DlzRead(&r, handle, buffer, length);
    return (r == OK || r == END_OF_STREAM) ? n : -1;
}

void DlzReadClose(std::int32_t* resultOut, DlzReader* handle) {
    Settle(resultOut, nullptr, OK);
    if (handle == nullptr) return;
    if (handle->initialised) DlzDecompressEnd(&handle->stream);
    std::free(handle);
}
