// The block walk that fills blockBytes from the decoded words (byte and rank), against the
// forward walk of links built from them by counting, step by step from the position the primary
// index links to: one cycle through every position (a valid block), small blocks that are walked
// plainly, and words of several cycles (a corrupt block), where the forward walk repeats the
// origin's cycle.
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
    // Each entry a text of that length whose sorted rotations give one cycle, its bytes apart
    // from the others' so that the cycles stay apart.
    std::vector<std::int32_t> cycles;
    std::int32_t randomBytes = 0;  // then random bytes, which make many short cycles
};

const std::vector<WalkCase> WALK_CASES = {
    {"SmallBlockOneCycle", {1000}},     {"JustBelowTheSplit", {(1 << 14) - 1}},
    {"AtTheSplit", {1 << 14}},          {"FullBlockOneCycle", {900000}},
    {"ShortCycleFirst", {7000, 60000}}, {"LongCycleFirst", {60000, 5, 3000}},
    {"AlmostOneCycle", {99999, 1}},     {"RandomBytes", {}, 200000},
};

constexpr int CYCLE_ALPHABET = 40;

// The last column of the sorted rotations of a random text in bytes [base, base + 40), and the
// row of the text itself.
std::vector<std::uint8_t> SortedRotations(std::int32_t length, int base, std::mt19937& rng,
                                          std::int32_t& row) {
    std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
    for (auto& byte : text)
        byte = static_cast<std::uint8_t>(base + static_cast<int>(rng() % CYCLE_ALPHABET));
    std::vector<std::int32_t> rotations(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i)
        rotations[static_cast<std::size_t>(i)] = i;
    const auto at = [&](std::int32_t i) { return text[static_cast<std::size_t>(i % length)]; };
    std::sort(rotations.begin(), rotations.end(), [&](std::int32_t a, std::int32_t b) {
        for (std::int32_t k = 0; k < length; ++k) {
            if (at(a + k) != at(b + k)) return at(a + k) < at(b + k);
        }
        return a < b;
    });
    std::vector<std::uint8_t> last(static_cast<std::size_t>(length));
    for (std::int32_t j = 0; j < length; ++j) {
        const std::int32_t start = rotations[static_cast<std::size_t>(j)];
        last[static_cast<std::size_t>(j)] = at(start + length - 1);
        if (start == 0) row = j;
    }
    return last;
}

class BlockWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, GivesTheForwardWalksBytes) {
    const WalkCase& walkCase = GetParam();
    std::mt19937 rng(7);
    std::vector<std::uint8_t> last;
    std::int32_t origin = 0;
    for (std::size_t c = 0; c < walkCase.cycles.size(); ++c) {
        std::int32_t row = 0;
        const std::vector<std::uint8_t> part =
            SortedRotations(walkCase.cycles[c], static_cast<int>(c) * CYCLE_ALPHABET, rng, row);
        if (c == 0) origin = row;
        last.insert(last.end(), part.begin(), part.end());
    }
    for (std::int32_t k = 0; k < walkCase.randomBytes; ++k)
        last.push_back(static_cast<std::uint8_t>(rng()));
    const auto places = static_cast<std::int32_t>(last.size());
    if (walkCase.cycles.empty()) origin = static_cast<std::int32_t>(rng() % places);

    auto decoder = std::make_unique<DlzDecoder>();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(places));
    std::int32_t counts[256] = {};
    for (std::int32_t i = 0; i < places; ++i) {
        const std::uint8_t byte = last[static_cast<std::size_t>(i)];
        words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(counts[byte]++) << 8 | byte;
    }
    decoder->cumulativeCounts[0] = 0;
    for (int c = 1; c <= 256; ++c)
        decoder->cumulativeCounts[c] = decoder->cumulativeCounts[c - 1] + counts[c - 1];

    // The forward links: the k-th position holding byte c links from the k-th slot of c's range.
    std::vector<std::int32_t> next(decoder->cumulativeCounts, decoder->cumulativeCounts + 256);
    std::vector<std::uint32_t> forward(static_cast<std::size_t>(places));
    for (std::int32_t i = 0; i < places; ++i)
        forward[static_cast<std::size_t>(next[last[static_cast<std::size_t>(i)]]++)] =
            static_cast<std::uint32_t>(i);
    std::vector<std::uint8_t> expected;
    std::uint32_t position = forward[static_cast<std::size_t>(origin)];
    for (std::int32_t step = 0; step <= places; ++step) {
        expected.push_back(last[position]);
        position = forward[position];
    }

    decoder->links = words.data();
    DlzWalkBlock(decoder.get(), static_cast<std::uint32_t>(origin), places);
    const std::vector<std::uint8_t> walked(decoder->blockBytes, decoder->blockBytes + places + 1);
    EXPECT_TRUE(walked == expected);
}

INSTANTIATE_TEST_SUITE_P(Words, BlockWalk, ::testing::ValuesIn(WALK_CASES),
                         [](const ::testing::TestParamInfo<WalkCase>& param) {
                             return param.param.name;
                         });

}  // namespace
