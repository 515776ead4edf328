// The block-sorting decoders of one AccessShared, which every entry read through it shares: a
// block's scratch is megabytes, so there are few of them (AccessShared::decoderCount), and a
// block holds one only while it is decoded and written out.
#pragma once

#include <cstdint>

#include "access_readers.h"

// One block from `bit` of data[0..size), on a decoder of `pool`; its output into *out. A dlz::
// code: OK, END_OF_STREAM at the end mark, MEM_ERROR when no decoder or memory was to be had, or
// the decoder's failure.
std::int32_t DecodeBlock(AccessDecoderPool* pool, const std::uint8_t* data, std::uint32_t size,
                         std::uint64_t bit, AccessPiece* out, std::uint64_t* bitsUsed);
