// Blocks one at a time, for a caller that decodes the blocks of one stream side by side.
//
// The stream has no block lengths: where a block ends is known only once it is decoded. A
// caller that wants to decode ahead looks for block marks (the 32 bits "DLZ" 1, at any bit),
// starts a stream at each, and keeps a block only if it starts exactly where the block before
// it ended. A stream started at a bit sees exactly what the stream that ran from the beginning
// saw on arriving there, so a kept block is the same block, and a block that fails, an end
// mark or a missing mark behave as they would there.
//
// Nothing here starts threads or takes locks; each stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlz.h"

// Words of a link array, the scratch a block is linked in: DlzBlockDecode may borrow one
// array per thread instead of each stream holding its own.
constexpr std::uint32_t DLZ_LINK_WORDS = 900000;

// Bytes of a stream's decoder record, the first block DlzDecompressInit asks its allocation hook
// for: a caller that places many streams' records in one block of its own sizes it by this.
std::size_t DlzDecoderBytes();

// The bit offset (most significant bit of data[0] is 0) of the first block mark that starts at
// or after fromBit and lies wholly within the first bitCount bits; -1 if there is none.
std::int64_t DlzFindBlockMark(const std::uint8_t* data, std::uint64_t bitCount,
                              std::uint64_t fromBit);

// Sets an initialised stream (DlzDecompressInit) to begin at bit `bit` of data[0..size): the
// next thing read is a stream mark there. Whatever the stream held before is dropped; with
// links null the stream links blocks in an array of its own, allocated when first needed.
// Input is data's bytes from the one holding `bit` on; the caller may add more later through
// inputNext/inputLeft as usual. Returns PARAM_ERROR for a stream that is not initialised or
// a bit beyond size.
std::int32_t DlzBlockStart(DlzStream* stream, const std::uint8_t* data, std::uint32_t size,
                           std::uint64_t bit, std::uint32_t* links);

// Decodes the block at the stream's position with the input it has, and stops when the block
// is walked. OK: the block waits to be written (DlzBlockWrite), and *bitsUsed holds the bits
// from the start bit to the block's end, where the next mark must begin. END_OF_STREAM: the
// end mark. UNEXPECTED_EOF: the input ran out first. Any other code is the decoder's, as the
// stream would have returned it. A borrowed link array is free again on return.
std::int32_t DlzBlockDecode(DlzStream* stream, std::uint64_t* bitsUsed);

// DlzBlockDecode for a caller that hands the block its input as it arrives: where the input
// runs out before the block's end it returns UNEXPECTED_EOF with the block half-decoded (a lent
// link array still in use), and a later call, after more input was given through
// inputNext/inputLeft, goes on from there; the input need not lie after the earlier pieces in
// memory. *bitsUsed counts from the start bit over all the calls; the caller keeps it between
// them. Any other result is DlzBlockDecode's, and gives a lent array back. A half-decoded block
// may be dropped: DlzBlockStart and DlzDecompressEnd never free a lent array.
std::int32_t DlzBlockDecodeSome(DlzStream* stream, std::uint64_t* bitsUsed);

// Writes the walked block into the stream's output room. True once all of it is written.
bool DlzBlockWrite(DlzStream* stream);
