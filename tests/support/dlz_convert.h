// Turns a bzip2 stream made by libbz2 into a DLZ stream: the same blocks in the other frame.
// A real, independent encoder is what makes round-trip tests of our decoder worth something.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// bzip2 stream (block size 9) -> DLZ stream. Throws std::runtime_error on a malformed input.
std::vector<std::uint8_t> DlzFromBzip2(const std::vector<std::uint8_t>& bzip2Stream);

// Compresses with libbz2 (block size 9) and converts.
std::vector<std::uint8_t> CompressDlz(const std::vector<std::uint8_t>& data);

}  // namespace testsupport
