// Bit-at-a-time on purpose: the writer builds small test streams and re-frames blocks once per
// test, where clarity beats speed.
#include "bit_writer.h"

namespace testsupport {

void BitWriter::Put(std::uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
        if (bitCount % 8 == 0) bytes.push_back(0);
        if ((value >> bit) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> (bitCount % 8));
        ++bitCount;
    }
}

void BitWriter::PutUnary(int count) {
    for (int i = 0; i < count; ++i)
        Put(1, 1);
    Put(0, 1);
}

}  // namespace testsupport
