// Memory for the fuzz targets. Every run of a target decodes streams that ask for megabytes
// (the decoder record, the link array) and extracts into buffers of up to a megabyte; under the
// address sanitizer each such block would be a fresh mapping, and page faults would cost more
// than the code under test. Linking fuzz_memory.cpp replaces the decompressor's default heap
// hooks and the platform's large blocks with ones that keep freed blocks for reuse, and gives
// out exact-size rooms in two kept globals. Both poison what is not handed out, so the sanitizer
// still catches a stray access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzmem {

// The largest room RoomOf gives.
constexpr std::size_t ROOM_CAP = (1u << 21) + 64;

// `size` writable bytes that end where the block ends, so the sanitizer's redzone follows them;
// the bytes before them are poisoned (to the sanitizer's 8-byte granule). Valid until the next call
// with the same `slot` (0 or 1).
std::uint8_t* RoomOf(std::size_t size, int slot = 0);

}  // namespace fuzzmem
