// The decompression driver: sets a stream up, alternates the block decoder and the output stage
// until the end mark, and tears the stream down. It owns the version text and the
// internal-error report.
#include <cstdio>
#include <cstdlib>

#include "dlz_decoder.h"

// The decoder's own names, unqualified in its own files.
using namespace dlz;

namespace {

constexpr std::int32_t MAX_VERBOSITY = 4;
constexpr int INTERNAL_ERROR_EXIT_STATUS = 3;

// The back pointer must match as well: a DlzStream copied by value shares the decoder pointer, but
// the decoder still points at the first one, so the copy is refused.
bool OwnsDecoder(const DlzStream* stream) {
    return stream != nullptr && stream->decoder != nullptr && stream->decoder->stream == stream;
}

}  // namespace

const char* DlzVersion() {
    return "1.0.2, 30-Dec-2001";
}

// Does not return: the whole process ends through std::exit.
void DlzInternalError(std::int32_t number) {
    std::fprintf(stderr,
                 "\n\nDLZ decompressor: internal error number %d.\n"
                 "This is a bug in the DLZ decompressor, %s.\n"
                 "Please report it together with the input that led here.\n\n",
                 static_cast<int>(number), DlzVersion());
    std::exit(INTERNAL_ERROR_EXIT_STATUS);
}

std::int32_t DlzDecompressInit(DlzStream* stream, std::int32_t verbosity, std::int32_t smallMode) {
    if (stream == nullptr || (smallMode != 0 && smallMode != 1) || verbosity < 0 ||
        verbosity > MAX_VERBOSITY) {
        return PARAM_ERROR;
    }
    // Defaults are stored in the stream itself, because DlzDecompressEnd frees through these same
    // fields.
    if (stream->allocHook == nullptr) stream->allocHook = DlzDefaultAlloc;
    if (stream->freeHook == nullptr) stream->freeHook = DlzDefaultFree;

    auto* decoder = static_cast<DlzDecoder*>(
        stream->allocHook(stream->hookContext, static_cast<std::int32_t>(sizeof(DlzDecoder)), 1));
    if (decoder == nullptr) return MEM_ERROR;

    decoder->stream = stream;
    stream->decoder = decoder;
    decoder->state = START;
    decoder->bitBuffer = 0;
    decoder->bitCount = 0;
    stream->inputTotalLow = 0;
    stream->inputTotalHigh = 0;
    stream->outputTotalLow = 0;
    stream->outputTotalHigh = 0;
    // DlzDecompressEnd tests both fields, so they need values even if no block is ever decoded.
    decoder->links = nullptr;
    decoder->linksLent = 0;
    // Stored for callers that ask; the one link-array layout serves both modes.
    decoder->smallMode = static_cast<std::uint8_t>(smallMode);
    decoder->verbosity = verbosity;
    return OK;
}

// Returns OK when the output room runs out mid-block; the state then stays OUTPUT, and the next
// call resumes that block before decoding more.
std::int32_t DlzDecompress(DlzStream* stream) {
    if (!OwnsDecoder(stream)) return PARAM_ERROR;
    DlzDecoder* const decoder = stream->decoder;
    for (;;) {
        if (decoder->state == IDLE) return SEQUENCE_ERROR;
        if (decoder->state == OUTPUT) {
            DlzOutputBlock(decoder);
            // A block is done only when placesUsed has passed its end and no run is pending. With
            // a placeCount of 5 that means 6; a run of 10 cut by 4 bytes of room leaves
            // outRunLength at 6.
            if (decoder->placesUsed != decoder->placeCount + 1 || decoder->outRunLength != 0) {
                return OK;
            }
            decoder->state = MARK_1;
        }
        const std::int32_t result = DlzDecodeBlock(decoder);
        if (result == END_OF_STREAM) return END_OF_STREAM;
        // State OUTPUT means a block is ready, so loop to write it; otherwise the decoder's result
        // goes to the caller.
        if (decoder->state != OUTPUT) return result;
    }
}

std::int32_t DlzDecompressEnd(DlzStream* stream) {
    if (!OwnsDecoder(stream)) return PARAM_ERROR;
    DlzDecoder* const decoder = stream->decoder;
    // A lent array is not freed here. The links go before the decoder, which holds their pointer.
    if (decoder->links != nullptr && decoder->linksLent == 0) {
        stream->freeHook(stream->hookContext, decoder->links);
    }
    stream->freeHook(stream->hookContext, decoder);
    // Makes a second call fail OwnsDecoder instead of freeing twice.
    stream->decoder = nullptr;
    return OK;
}
