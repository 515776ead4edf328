// The block-sorting decoders every entry of the process shares: a block's scratch is
// megabytes, so there are few of them (AccessDecoders()), and a block holds one only while it is
// decoded and written out.
#pragma once

#include <cstdint>

#include "access_readers.h"

// One block from `bit` of data[0..size); its output into *out. A dlz:: code: OK, END_OF_STREAM
// at the end mark, MEM_ERROR when no decoder or memory was to be had, or the decoder's failure.
std::int32_t DecodeBlock(const std::uint8_t* data, std::uint32_t size, std::uint64_t bit,
                         AccessPiece* out, std::uint64_t* bitsUsed);
