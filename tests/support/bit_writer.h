// Writes fields most significant bit first, the order in which the DLZ decoder reads them, so
// tests can hand-build streams bit by bit and the converter can re-frame blocks that are not
// byte-aligned.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

class BitWriter {
  public:
    // Appends the low `count` bits of `value` (count 0 to 32).
    void Put(std::uint32_t value, int count);

    // Appends `count` one-bits and a zero-bit: the unary numbers of selectors.
    void PutUnary(int count);

    std::uint64_t BitCount() const { return bitCount; }

    // The bytes written so far, the last one padded with zero bits.
    std::vector<std::uint8_t> Finish() const { return bytes; }

  private:
    std::vector<std::uint8_t> bytes;
    std::uint64_t bitCount = 0;
};

}  // namespace testsupport
