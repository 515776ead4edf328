// The per-block code tables: the 10-bit look-up must say what the exact decoder says for
// every pattern, on proper codes (checked against canonical codes assigned independently) and
// on the improper ones a hostile stream can declare (checked against the exact decoder's limit
// test, pattern by pattern and length by length).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dlz_decoder.h"

namespace {

struct Rows {
    std::vector<std::int32_t> limit = std::vector<std::int32_t>(DLZ_MAX_ALPHABET);
    std::vector<std::int32_t> base = std::vector<std::int32_t>(DLZ_MAX_ALPHABET);
    std::vector<std::int32_t> symbols = std::vector<std::int32_t>(DLZ_MAX_ALPHABET, -1);
    std::vector<std::uint16_t> lookup = std::vector<std::uint16_t>(1 << DLZ_LOOKUP_BITS);
    std::int32_t minLength = 0;
};

Rows Build(const std::vector<std::uint8_t>& lengths) {
    Rows rows;
    const auto [low, high] = std::minmax_element(lengths.begin(), lengths.end());
    rows.minLength = *low;
    DlzBuildDecodeTables(rows.limit.data(), rows.base.data(), rows.symbols.data(), lengths.data(),
                         *low, *high, static_cast<std::int32_t>(lengths.size()));
    DlzBuildCodeLookup(rows.lookup.data(), rows.limit.data(), rows.base.data(), rows.symbols.data(),
                       rows.minLength);
    return rows;
}

// The exact decoder's test, one length after another, for one pattern.
std::uint16_t ExactEntry(const Rows& rows, std::int32_t pattern) {
    for (std::int32_t length = rows.minLength; length <= DLZ_LOOKUP_BITS; ++length) {
        const std::int32_t value = pattern >> (DLZ_LOOKUP_BITS - length);
        if (value > rows.limit[length]) continue;
        const std::int32_t slot = value - rows.base[length];
        if (slot < 0 || slot >= DLZ_MAX_ALPHABET || rows.symbols[slot] < 0 ||
            rows.symbols[slot] >= DLZ_MAX_ALPHABET) {
            return DLZ_LOOKUP_EXACT;
        }
        return static_cast<std::uint16_t>(length << 9 | rows.symbols[slot]);
    }
    return DLZ_LOOKUP_LONG;
}

// Code lengths of a proper prefix code for `weights` (Huffman's, limited to 20 by flattening
// the weights until it fits).
std::vector<std::uint8_t> HuffmanLengths(std::vector<std::uint64_t> weights) {
    for (;;) {
        const std::size_t n = weights.size();
        std::vector<std::uint64_t> weight(weights.begin(), weights.end());
        std::vector<int> parent(2 * n, -1);
        std::vector<int> live(n);
        for (std::size_t i = 0; i < n; ++i)
            live[i] = static_cast<int>(i);
        weight.resize(2 * n);
        int next = static_cast<int>(n);
        while (live.size() > 1) {
            std::sort(live.begin(), live.end(),
                      [&](int a, int b) { return weight[a] > weight[b]; });
            const int a = live.back();
            live.pop_back();
            const int b = live.back();
            live.pop_back();
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = next;
            live.push_back(next++);
        }
        std::vector<std::uint8_t> lengths(n);
        bool fits = true;
        for (std::size_t i = 0; i < n; ++i) {
            int depth = 0;
            for (int at = static_cast<int>(i); parent[at] >= 0; at = parent[at])
                ++depth;
            lengths[i] = static_cast<std::uint8_t>(depth);
            fits = fits && depth <= DLZ_MAX_CODE_LENGTH;
        }
        if (fits) return lengths;
        for (std::uint64_t& w : weights)
            w = w / 2 + 1;
    }
}

TEST(DlzTables, LookUpDecodesProperCodesAsCanonicalCodesSay) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const std::size_t alphabet = 3 + random() % (DLZ_MAX_ALPHABET - 2);
        std::vector<std::uint64_t> weights(alphabet);
        const std::uint32_t skew = random() % 40;
        for (std::uint64_t& w : weights)
            w = 1 + (random() % 1000) * (random() % 100 < skew ? 100000 : 1);
        const std::vector<std::uint8_t> lengths = HuffmanLengths(weights);
        const Rows rows = Build(lengths);

        // Canonical codes: by length, then by symbol, each the last plus one, shifted left
        // when the length grows.
        std::vector<int> order(alphabet);
        for (std::size_t i = 0; i < alphabet; ++i)
            order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lengths[a] < lengths[b]; });
        std::vector<std::uint16_t> expected(1 << DLZ_LOOKUP_BITS, DLZ_LOOKUP_LONG);
        std::uint32_t code = 0;
        int length = lengths[order[0]];
        for (const int symbol : order) {
            code <<= lengths[symbol] - length;
            length = lengths[symbol];
            if (length <= DLZ_LOOKUP_BITS) {
                const std::uint32_t first = code << (DLZ_LOOKUP_BITS - length);
                std::fill_n(expected.begin() + first, 1u << (DLZ_LOOKUP_BITS - length),
                            static_cast<std::uint16_t>(length << 9 | symbol));
            }
            ++code;
        }
        ASSERT_EQ(rows.lookup, expected) << "round " << round;
    }
}

// A stream declares any lengths from 1 to 20 it likes: codes over-subscribed, incomplete, all of
// one length. The look-up must still send every pattern where the exact decoder would, and it
// does so on any rows at all.
TEST(DlzTables, LookUpAgreesWithTheExactTestOnAnyLengths) {
    std::mt19937 random(6);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t alphabet = 3 + random() % (DLZ_MAX_ALPHABET - 2);
        const int lowest = 1 + static_cast<int>(random() % DLZ_MAX_CODE_LENGTH);
        const int spread = static_cast<int>(random() % (DLZ_MAX_CODE_LENGTH - lowest + 1));
        std::vector<std::uint8_t> lengths(alphabet);
        for (std::uint8_t& l : lengths)
            l = static_cast<std::uint8_t>(lowest + (spread > 0 ? random() % (spread + 1) : 0));
        const Rows rows = Build(lengths);
        for (std::int32_t pattern = 0; pattern < (1 << DLZ_LOOKUP_BITS); ++pattern) {
            ASSERT_EQ(rows.lookup[pattern], ExactEntry(rows, pattern))
                << "round " << round << ", pattern " << pattern;
        }
    }
    // And on rows no lengths make, so that the paths the exact decoder alone takes are met too.
    for (int round = 0; round < 1000; ++round) {
        Rows rows;
        rows.minLength = 1 + static_cast<std::int32_t>(random() % 12);
        for (std::int32_t length = 0; length < DLZ_LENGTH_ROWS; ++length) {
            rows.limit[length] = static_cast<std::int32_t>(random() % (4 << length)) - 2;
            rows.base[length] = static_cast<std::int32_t>(random() % 600) - 300;
        }
        for (std::int32_t& symbol : rows.symbols)
            symbol = static_cast<std::int32_t>(random() % 300) - 20;
        DlzBuildCodeLookup(rows.lookup.data(), rows.limit.data(), rows.base.data(),
                           rows.symbols.data(), rows.minLength);
        for (std::int32_t pattern = 0; pattern < (1 << DLZ_LOOKUP_BITS); ++pattern) {
            ASSERT_EQ(rows.lookup[pattern], ExactEntry(rows, pattern))
                << "random rows " << round << ", pattern " << pattern;
        }
    }
}

}  // namespace
