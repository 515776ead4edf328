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

namespace {

// Refills straight from the archive reader into a buffer of DLZ_READ_REFILL bytes.
class ReaderRefills final : public DlzRefillSource {
  public:
    ReaderRefills(CTorvex* reader, std::uint8_t* buffer, bool encrypted)
        : reader_(reader), buffer_(buffer), encrypted_(encrypted) {}
    std::uint32_t Next(const std::uint8_t** bytes) override {
        *bytes = buffer_;
        return DlzTakeRefill(reader_, buffer_, encrypted_);
    }
    bool AtEnd() const override { return reader_->AtEnd() != 0; }

  private:
    CTorvex* reader_;
    std::uint8_t* buffer_;
    bool encrypted_;
};

}  // namespace

// ---- public operations -----------------------------------------------------------------------

DlzReader* DlzReadOpen(std::int32_t* resultOut, CTorvex* reader, std::int32_t verbosity,
                       std::int32_t smallMode, const std::uint8_t* prefix,
                       std::int32_t prefixCount) {
    Settle(resultOut, nullptr, dlz::OK);
    const bool badPrefix =
        prefix == nullptr ? prefixCount != 0 : prefixCount < 0 || prefixCount > DLZ_READ_REFILL;
    if (reader == nullptr || (smallMode != 0 && smallMode != 1) || verbosity < 0 ||
        verbosity > MAX_VERBOSITY || badPrefix) {
        Settle(resultOut, nullptr, dlz::PARAM_ERROR);
        return nullptr;
    }

    auto* handle = static_cast<DlzReader*>(std::malloc(sizeof(DlzReader)));
    if (handle == nullptr) {
        Settle(resultOut, nullptr, dlz::MEM_ERROR);
        return nullptr;
    }
    // Null hooks and context select the decompressor's default heap hooks.
    std::memset(handle, 0, sizeof(DlzReader));
    Settle(resultOut, handle, dlz::OK);
    handle->reader = reader;
    if (prefixCount > 0) std::memcpy(handle->inputBuffer, prefix, prefixCount);

    const std::int32_t init = DlzDecompressInit(&handle->stream, verbosity, smallMode);
    if (init != dlz::OK) {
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
    Settle(resultOut, nullptr, dlz::OK);
    if (handle == nullptr) {
        Settle(resultOut, nullptr, dlz::PARAM_ERROR);
        return 0;
    }
    const bool encrypted = handle->reader->IsCurrentEntryEncrypted() != 0;

    // After the end mark nothing more is refilled: the stream is done, and reading on would
    // only move the archive reader and the keys over bytes that nobody decodes.
    if (handle->lastResult == dlz::END_OF_STREAM || handle->lastResult == dlz::SEQUENCE_ERROR) {
        Settle(resultOut, handle, dlz::SEQUENCE_ERROR);
        return 0;
    }
    handle->lastResult = dlz::OK;
    if (buffer == nullptr || length < 0) {
        Settle(resultOut, handle, dlz::PARAM_ERROR);
        return 0;
    }
    if (length == 0) {
        Settle(resultOut, handle, dlz::OK);
        return 0;
    }

    DlzStream& stream = handle->stream;
    stream.outputLeft = static_cast<std::uint32_t>(length);
    stream.outputNext = buffer;
    ReaderRefills source(handle->reader, handle->inputBuffer, encrypted);
    const std::int32_t r = DlzDecodeRefills(&stream, &source);
    Settle(resultOut, handle, r);
    if (r == dlz::END_OF_STREAM) return length - static_cast<std::int32_t>(stream.outputLeft);
    return r == dlz::OK ? length : 0;
}

std::int32_t DlzReadSimple(DlzReader* handle, std::uint8_t* buffer, std::int32_t length) {
    if (handle != nullptr && handle->lastResult == dlz::END_OF_STREAM) return 0;
    std::int32_t r = dlz::OK;
    const std::int32_t n = DlzRead(&r, handle, buffer, length);
    return (r == dlz::OK || r == dlz::END_OF_STREAM) ? n : -1;
}

void DlzReadClose(std::int32_t* resultOut, DlzReader* handle) {
    Settle(resultOut, nullptr, dlz::OK);
    if (handle == nullptr) return;
    if (handle->initialised) DlzDecompressEnd(&handle->stream);
    std::free(handle);
}

// ---- refills ---------------------------------------------------------------------------------

std::uint32_t DlzTakeRefill(CTorvex* reader, std::uint8_t* to, bool encrypted) {
    std::uint32_t delivered = 0;
    reader->Read(to, DLZ_READ_REFILL, &delivered);
    if (encrypted) reader->DecryptBuffer(delivered, to);
    return delivered;
}

// A refill is taken only for room to fill: with the room full the decoder has stopped where
// the reader would have returned, and anything read now would belong to the next call.
std::int32_t DlzDecodeRefills(DlzStream* stream, DlzRefillSource* source) {
    for (;;) {
        if (stream->inputLeft == 0 && stream->outputLeft > 0 && !source->AtEnd()) {
            const std::uint8_t* bytes = nullptr;
            const std::uint32_t delivered = source->Next(&bytes);
            if (delivered == 0) return dlz::IO_ERROR;
            stream->inputNext = bytes;
            stream->inputLeft = delivered;
        }
        const std::int32_t r = DlzDecompress(stream);
        if (r != dlz::OK) return r;
        if (source->AtEnd() && stream->inputLeft == 0 && stream->outputLeft > 0) {
            return dlz::UNEXPECTED_EOF;
        }
        if (stream->outputLeft == 0) return dlz::OK;
    }
}

// ---- chunks ----------------------------------------------------------------------------------

// The target comes first: the CRC covers what the target was given, and an abort ends the
// extraction before it matters.
bool DlzHandOver(CTorvex* reader, ExtractTarget* target, DlzChunk* chunk) {
    reader->WriteToTarget(target, chunk->bytes, chunk->fill);
    if (target->aborted) {
        reader->lastError = ERR_USER_ABORTED;
        return false;
    }
    chunk->crc = reader->Crc32(chunk->crc, chunk->bytes, chunk->fill);
    chunk->fill = 0;
    return true;
}

int DlzChunksResult(CTorvex* reader, const DlzChunk& chunk, const EntryRecord& entry) {
    if (reader->lastError != ERR_NONE) return 0;
    if (chunk.crc != entry.crc) {
        reader->lastError = ERR_INVALID_CRC;
        return 0;
    }
    return 1;
}
