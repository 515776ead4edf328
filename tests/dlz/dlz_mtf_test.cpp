// The blocked move-to-front list against a plain one, over enough far takes to make the blocks
// slide to the bottom of the area and be packed back several times.
#include <gtest/gtest.h>

#include <random>

#include "dlz_mtf.h"

namespace {

TEST(MoveToFront, MatchesAPlainListThroughRepacks) {
    std::uint8_t area[DLZ_MTF_AREA];
    std::int32_t blockStart[DLZ_MTF_BLOCKS];
    std::vector<std::uint8_t> plain(256);
    for (int i = 0; i < 256; ++i)
        plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    DlzMtfReset(area, blockStart, plain.data());

    std::mt19937 rng(11);
    int repacks = 0;
    for (int take = 0; take < 20000; ++take) {
        // Mostly far takes, with near ones and the block edges 15, 16 and 255 mixed in.
        const std::uint32_t kind = rng() % 10;
        const std::int32_t position = kind == 0   ? 1 + static_cast<std::int32_t>(rng() % 15)
                                      : kind == 1 ? (rng() % 2 ? 15 : 16)
                                      : kind == 2 ? 255
                                                  : 16 + static_cast<std::int32_t>(rng() % 240);
        const std::int32_t firstBefore = blockStart[0];
        const std::uint8_t value = DlzMtfTakeToFront(area, blockStart, position);
        if (blockStart[0] > firstBefore) ++repacks;

        const std::uint8_t expected = plain[static_cast<std::size_t>(position)];
        plain.erase(plain.begin() + position);
        plain.insert(plain.begin(), expected);
        ASSERT_EQ(value, expected) << "take " << take;
        for (int p = 0; p < 256; ++p) {
            ASSERT_EQ(area[blockStart[p / 16] + p % 16], plain[static_cast<std::size_t>(p)])
                << "take " << take << " position " << p;
        }
    }
    EXPECT_GE(repacks, 3);
}

}  // namespace
