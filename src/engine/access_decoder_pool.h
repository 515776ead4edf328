// The block-sorting decoders of one AccessShared, which every entry read through it shares: a
// block's scratch is megabytes, so there are few of them (AccessShared::decoderCount), and a
// block holds one only while it is decoded and written out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "access_readers.h"

// take(piece, last): one piece of a block's output, in order; `last` when the block ends with
// it. False when no more is wanted.
using BlockPieceTake = std::function<bool(std::shared_ptr<AccessPiece> piece, bool last)>;

// One block from `bit` of data[0..size), on a decoder of `pool`: its output from byte `skip`
// on, cut into pieces of ACCESS_BLOCK_PIECE bytes (the last one shorter, possibly empty), each
// handed to take as soon as it is full. A dlz:: code: OK (also when take wanted no more),
// END_OF_STREAM at the end mark, MEM_ERROR when no decoder or memory was to be had, or the
// decoder's failure.
std::int32_t DecodeBlock(AccessDecoderPool* pool, const std::uint8_t* data, std::uint32_t size,
                         std::uint64_t bit, std::uint64_t skip, AccessUnits* units,
                         const BlockPieceTake& take, std::uint64_t* bitsUsed);
