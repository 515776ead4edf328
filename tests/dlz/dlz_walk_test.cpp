// The block walk that fills blockBytes against the plain walk of the links, step by step from
// the first position: one cycle through every position (a valid block), small blocks that are
// walked plainly, and links of several cycles (a corrupt block), where the plain walk repeats
// the first position's cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dlz_decoder.h"

namespace {

struct WalkCase {
    std::string name;
    std::vector<std::int32_t> cycles;  // lengths of the cycles; the walk starts in the first
};

const std::vector<WalkCase> WALK_CASES = {
    {"SmallBlockOneCycle", {1000}},     {"JustBelowTheSplit", {(1 << 14) - 1}},
    {"AtTheSplit", {1 << 14}},          {"FullBlockOneCycle", {900000}},
    {"ShortCycleFirst", {7000, 60000}}, {"LongCycleFirst", {60000, 5, 3000}},
    {"AlmostOneCycle", {99999, 1}},
};

class BlockWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, GivesThePlainWalksBytes) {
    const WalkCase& walkCase = GetParam();
    std::int32_t places = 0;
    for (const std::int32_t length : walkCase.cycles)
        places += length;

    std::mt19937 rng(static_cast<std::uint32_t>(places));
    std::vector<std::uint32_t> order(static_cast<std::size_t>(places));
    for (std::int32_t i = 0; i < places; ++i)
        order[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::uint32_t> links(static_cast<std::size_t>(places));
    std::size_t begin = 0;
    for (const std::int32_t length : walkCase.cycles) {
        for (std::int32_t k = 0; k < length; ++k) {
            const std::uint32_t from = order[begin + static_cast<std::size_t>(k)];
            const std::uint32_t to = order[begin + static_cast<std::size_t>((k + 1) % length)];
            links[from] = (to << 8) | (rng() & 0xFFu);
        }
        begin += static_cast<std::size_t>(length);
    }
    const std::uint32_t first = order[static_cast<std::size_t>(rng() % walkCase.cycles[0])];

    std::vector<std::uint8_t> expected;
    std::uint32_t position = first;
    for (std::int32_t step = 0; step <= places; ++step) {
        expected.push_back(static_cast<std::uint8_t>(links[position]));
        position = links[position] >> 8;
    }

    auto decoder = std::make_unique<DlzDecoder>();
    decoder->links = links.data();
    DlzWalkBlock(decoder.get(), first, places);
    const std::vector<std::uint8_t> walked(decoder->blockBytes, decoder->blockBytes + places + 1);
    EXPECT_TRUE(walked == expected);
}

INSTANTIATE_TEST_SUITE_P(Links, BlockWalk, ::testing::ValuesIn(WALK_CASES),
                         [](const ::testing::TestParamInfo<WalkCase>& param) {
                             return param.param.name;
                         });

}  // namespace
