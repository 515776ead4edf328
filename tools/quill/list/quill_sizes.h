// Sizes recorded in an archive are whatever its writer put there. Sums of them saturate rather
// than wrap, so a total may read too large but never falsely small.
#pragma once

#include <cstdint>

inline std::uint64_t AddSizes(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}
