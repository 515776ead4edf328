// Large blocks: every size a caller asks for is writable end to end and held apart from the
// others while they live side by side. The sizes straddle the 2 MB the POSIX side rounds to;
// the sanitizer build catches a block shorter than asked for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform_memory.h"

namespace {

TEST(PlatformMemory, BlocksAreWholeAndApart) {
    const std::size_t sizes[] = {1,        4096,           1u << 20, (2u << 20) - 1,
                                 2u << 20, (2u << 20) + 1, 3600000,  13005000};
    std::vector<std::uint8_t*> blocks;
    for (const std::size_t size : sizes) {
        auto* block = static_cast<std::uint8_t*>(PlatformAllocLarge(size));
        ASSERT_NE(block, nullptr) << size;
        std::memset(block, static_cast<int>(blocks.size() + 1), size);
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint8_t mark = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ(blocks[i][0], mark) << sizes[i];
        EXPECT_EQ(blocks[i][sizes[i] / 2], mark) << sizes[i];
        EXPECT_EQ(blocks[i][sizes[i] - 1], mark) << sizes[i];
    }
    for (std::uint8_t* block : blocks)
        PlatformFreeLarge(block);
    PlatformFreeLarge(nullptr);
}

TEST(PlatformMemory, RefusesWhatCannotBeHad) {
    EXPECT_EQ(PlatformAllocLarge(static_cast<std::size_t>(-1)), nullptr);
}

}  // namespace
