// The output stage: walks the linked block in output order and undoes the first run-length
// layer of the block format, where four equal bytes are followed by a count byte of 0 to 255
// further copies. It writes as far as the caller's room allows and keeps a cut run in
// outRunLength, so the output does not depend on how the room is offered.
//
// The walk is a chain of dependent loads through a 3.6 MB array, which makes it the slow part of
// the stage; everything else runs on locals and is stored once on leaving.
#include "dlz_decoder.h"

void DlzOutputBlock(DlzDecoder* decoder) {
    DlzDecoder* const d = decoder;
    DlzStream* const stream = d->stream;
    const std::uint32_t* const links = d->links;
    const std::int32_t endPlaces = d->placeCount + 1;  // placesUsed once the block is exhausted

    std::uint8_t outByte = d->outByte;
    std::int32_t outRunLength = d->outRunLength;
    std::int32_t nextByte = d->nextByte;
    std::uint32_t walkPos = d->walkPos;
    std::int32_t placesUsed = d->placesUsed;
    std::uint8_t* outputNext = stream->outputNext;
    std::uint32_t outputLeft = stream->outputLeft;
    const std::uint32_t outputLeftOnEntry = outputLeft;

    for (;;) {
        while (outRunLength > 0) {
            if (outputLeft == 0) goto leave;
            *outputNext++ = outByte;
            --outputLeft;
            --outRunLength;
        }
        if (placesUsed == endPlaces) break;

        // A new run: one to three equal bytes ended by another byte or the block's end, or
        // four equal bytes and their count byte. A step that reaches endPlaces has read the
        // look-ahead past the block, whose byte is dropped.
        outByte = static_cast<std::uint8_t>(nextByte);
        outRunLength = 1;
        std::uint32_t word = links[walkPos];
        walkPos = word >> 8;
        ++placesUsed;
        if (static_cast<std::int32_t>(word & 0xFFu) != nextByte) {
            nextByte = static_cast<std::int32_t>(word & 0xFFu);
            continue;
        }
        if (placesUsed == endPlaces) continue;

        outRunLength = 2;
        word = links[walkPos];
        walkPos = word >> 8;
        ++placesUsed;
        if (placesUsed == endPlaces) continue;
        if (static_cast<std::int32_t>(word & 0xFFu) != nextByte) {
            nextByte = static_cast<std::int32_t>(word & 0xFFu);
            continue;
        }

        outRunLength = 3;
        word = links[walkPos];
        walkPos = word >> 8;
        ++placesUsed;
        if (placesUsed == endPlaces) continue;
        if (static_cast<std::int32_t>(word & 0xFFu) != nextByte) {
            nextByte = static_cast<std::int32_t>(word & 0xFFu);
            continue;
        }

        // Four equal bytes. A block that ends right here has no count byte: the four bytes are
        // written and the block ends, since everything further would lie beyond it.
        outRunLength = 4;
        word = links[walkPos];
        walkPos = word >> 8;
        ++placesUsed;
        if (placesUsed == endPlaces) continue;
        outRunLength = static_cast<std::int32_t>(word & 0xFFu) + 4;
        word = links[walkPos];
        walkPos = word >> 8;
        ++placesUsed;
        nextByte = static_cast<std::int32_t>(word & 0xFFu);
    }
    outRunLength = 0;

leave:
    d->outByte = outByte;
    d->outRunLength = outRunLength;
    d->nextByte = nextByte;
    d->walkPos = walkPos;
    d->placesUsed = placesUsed;
    const std::uint32_t written = outputLeftOnEntry - outputLeft;
    stream->outputNext = outputNext;
    stream->outputLeft = outputLeft;
    stream->outputTotalLow += written;
    if (stream->outputTotalLow < written) ++stream->outputTotalHigh;
}
