// Blocks one at a time: a chain of streams started at each block's first bit must be the whole
// stream, byte for byte and code for code, on sound and on damaged input; marks are found at
// every bit offset and nowhere they are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dlz_blocks.h"
#include "dlz_convert.h"
#include "dlz_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ",   "block ", "sorting ", "of ",     "archive ",
                                        "entry ", "42 ",    "stream\n", "decoder "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % 9];
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

struct Chain {
    std::int32_t result = dlz::OK;  // END_OF_STREAM, or the first block's failure
    Bytes output;
    std::vector<std::uint64_t> starts;  // the first bit of every block and of the end mark
};

// One block's input in pieces of random size, each in a buffer of its own, as a reader that
// decodes while it reads hands it over (DlzBlockDecodeSome).
std::int32_t DecodeInPieces(DlzStream* stream, const Bytes& data, std::uint64_t bit,
                            std::uint32_t* links, std::mt19937& random, std::uint64_t* used) {
    std::size_t at = bit / 8;
    const auto next = [&] {
        const std::size_t size =
            std::min<std::size_t>(data.size() - at, 1 + random() % (random() % 4 == 0 ? 8 : 6000));
        Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        return piece;
    };
    Bytes piece = next();
    EXPECT_EQ(DlzBlockStart(stream, piece.data(), static_cast<std::uint32_t>(piece.size()), bit % 8,
                            links),
              dlz::OK);
    for (;;) {
        const std::int32_t result = DlzBlockDecodeSome(stream, used);
        if (result != dlz::UNEXPECTED_EOF || at == data.size()) return result;
        EXPECT_EQ(stream->inputLeft, 0u);
        piece = next();
        stream->inputNext = piece.data();
        stream->inputLeft = static_cast<std::uint32_t>(piece.size());
    }
}

// Decodes block after block, each by a stream started where the last one ended, writing each
// block out in rooms of random size. Even blocks borrow one link array, odd ones use their own.
// With `pieces`, each block's input comes in pieces (DecodeInPieces).
Chain DecodeByBlocks(const Bytes& data, std::uint32_t seed, bool pieces = false) {
    Chain chain;
    std::mt19937 random(seed);
    std::vector<std::uint32_t> links(DLZ_LINK_WORDS);
    DlzStream stream{};
    EXPECT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint64_t bit = 0;
    for (int block = 0;; ++block) {
        chain.starts.push_back(bit);
        std::uint32_t* const lent = block % 2 == 0 ? links.data() : nullptr;
        std::uint64_t used = 0;
        if (pieces) {
            chain.result = DecodeInPieces(&stream, data, bit, lent, random, &used);
        } else {
            EXPECT_EQ(DlzBlockStart(&stream, data.data(), static_cast<std::uint32_t>(data.size()),
                                    bit, lent),
                      dlz::OK);
            chain.result = DlzBlockDecode(&stream, &used);
        }
        if (chain.result != dlz::OK) break;
        for (bool done = false; !done;) {
            Bytes room(1 + random() % 70000);
            stream.outputNext = room.data();
            stream.outputLeft = static_cast<std::uint32_t>(room.size());
            done = DlzBlockWrite(&stream);
            chain.output.insert(chain.output.end(), room.begin(), room.end() - stream.outputLeft);
        }
        bit += used;
    }
    DlzDecompressEnd(&stream);
    return chain;
}

// The whole-stream decode in the same terms: running out of input is UNEXPECTED_EOF.
std::int32_t WholeResult(const dlztest::Outcome& whole) {
    return whole.result == dlz::OK ? dlz::UNEXPECTED_EOF : whole.result;
}

TEST(DlzBlocks, ChainOfBlocksIsTheWholeStream) {
    const struct {
        const char* what;
        Bytes content;
    } cases[] = {
        {"text, three blocks", Text(2500000, 1)},
        {"one short block", Text(1000, 2)},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = testsupport::CompressDlz(c.content);
        const Chain chain = DecodeByBlocks(data, 7);
        EXPECT_EQ(chain.result, dlz::END_OF_STREAM);
        EXPECT_EQ(chain.output, c.content);
        // Every block and the end mark start at a mark; the finder sees each block's at once.
        for (std::size_t i = 0; i + 1 < chain.starts.size(); ++i) {
            EXPECT_EQ(DlzFindBlockMark(data.data(), data.size() * 8, chain.starts[i]),
                      static_cast<std::int64_t>(chain.starts[i]));
        }
        // Input handed over in pieces: the same blocks, at the same bits.
        const Chain pieces = DecodeByBlocks(data, 8, true);
        EXPECT_EQ(pieces.result, dlz::END_OF_STREAM);
        EXPECT_EQ(pieces.output, c.content);
        EXPECT_EQ(pieces.starts, chain.starts);
    }
}

// A block given up half-decoded leaves a lent link array to its owner: the next start and the
// end free only what the stream allocated itself.
TEST(DlzBlocks, HalfDecodedBlockGivesItsLentArrayBack) {
    const Bytes content = Text(1200000, 5);
    const Bytes data = testsupport::CompressDlz(content);
    // Inside a larger block, so that freeing it is a fault even without a sanitizer.
    std::vector<std::uint32_t> owner(DLZ_LINK_WORDS + 16);
    std::uint32_t* const lent = owner.data() + 16;
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint64_t used = 0;
    ASSERT_EQ(DlzBlockStart(&stream, data.data(), 20000, 0, lent), dlz::OK);
    ASSERT_EQ(DlzBlockDecodeSome(&stream, &used), dlz::UNEXPECTED_EOF);
    ASSERT_EQ(
        DlzBlockStart(&stream, data.data(), static_cast<std::uint32_t>(data.size()), 0, nullptr),
        dlz::OK);
    ASSERT_EQ(DlzBlockDecode(&stream, &used), dlz::OK);
    Bytes first(900000);
    stream.outputNext = first.data();
    stream.outputLeft = static_cast<std::uint32_t>(first.size());
    EXPECT_TRUE(DlzBlockWrite(&stream));
    first.resize(first.size() - stream.outputLeft);
    EXPECT_GT(first.size(), 800000u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), content.begin()));
    // Given up again with the array still lent: the end leaves it alone too.
    ASSERT_EQ(DlzBlockStart(&stream, data.data(), 20000, 0, lent), dlz::OK);
    ASSERT_EQ(DlzBlockDecodeSome(&stream, &used), dlz::UNEXPECTED_EOF);
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::OK);
}

// Damage anywhere: the chain stops with the code the whole stream stops with, after the same
// bytes. Cut streams run out of input the same way.
TEST(DlzBlocks, DamagedStreamsFailAsTheWholeStream) {
    const Bytes sound = testsupport::CompressDlz(Text(1200000, 3));
    std::mt19937 random(16);
    for (int round = 0; round < 20; ++round) {
        Bytes data = sound;
        if (round % 4 == 3) {
            data.resize(random() % data.size());
        } else {
            for (int flips = 0; flips < 1 + round % 3; ++flips)
                data[random() % data.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        SCOPED_TRACE(round);
        const dlztest::Outcome whole = dlztest::Decode(data);
        for (const bool pieces : {false, true}) {
            const Chain chain = DecodeByBlocks(data, static_cast<std::uint32_t>(round), pieces);
            EXPECT_EQ(chain.result, WholeResult(whole)) << pieces;
            EXPECT_EQ(chain.output.size(), whole.output.size()) << pieces;
            EXPECT_TRUE(chain.output == whole.output) << pieces;
        }
    }
}

TEST(DlzBlocks, StartingAnywhereButAMarkFails) {
    const Bytes data = testsupport::CompressDlz(Text(5000, 4));
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint64_t used = 0;
    for (const std::uint64_t bit : {1u, 7u, 8u, 33u}) {
        ASSERT_EQ(DlzBlockStart(&stream, data.data(), static_cast<std::uint32_t>(data.size()), bit,
                                nullptr),
                  dlz::OK);
        EXPECT_EQ(DlzBlockDecode(&stream, &used), dlz::DATA_ERROR_MAGIC) << bit;
    }
    EXPECT_EQ(DlzBlockStart(&stream, data.data(), 10, 81, nullptr), dlz::PARAM_ERROR);
    DlzDecompressEnd(&stream);
}

// A mark at every bit offset within a byte, among bytes that hold none, is found where it is
// and only if all its 32 bits lie inside the bits searched.
TEST(DlzBlocks, MarksAreFoundAtAnyBit) {
    for (const std::uint64_t at : {0u, 1u, 5u, 7u, 8u, 13u, 100u, 231u}) {
        SCOPED_TRACE(at);
        Bytes data(40, 0x55);
        for (int i = 0; i < 32; ++i) {
            const std::uint64_t bit = at + i;
            const bool one = (0x444C5A01u >> (31 - i)) & 1u;
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
            data[bit / 8] = one ? data[bit / 8] | mask : data[bit / 8] & ~mask;
        }
        const std::uint64_t bits = data.size() * 8;
        EXPECT_EQ(DlzFindBlockMark(data.data(), bits, 0), static_cast<std::int64_t>(at));
        EXPECT_EQ(DlzFindBlockMark(data.data(), bits, at), static_cast<std::int64_t>(at));
        EXPECT_EQ(DlzFindBlockMark(data.data(), bits, at + 1), -1);
        EXPECT_EQ(DlzFindBlockMark(data.data(), at + 32, 0), static_cast<std::int64_t>(at));
        EXPECT_EQ(DlzFindBlockMark(data.data(), at + 31, 0), -1);
    }
}

}  // namespace

// The finder against a plain bit-by-bit search, with marks planted at random bits (some of them
// overlapping or cut by the end) in data full of the bytes a mark is made of, for every start
// and length near the ends of the sixteen-byte steps the search takes.
TEST(DlzBlocks, FinderAgreesWithABitByBitSearch) {
    const auto reference = [](const Bytes& data, std::uint64_t bits, std::uint64_t from) {
        for (std::uint64_t start = from; start + 32 <= bits; ++start) {
            std::uint32_t value = 0;
            for (std::uint64_t i = 0; i < 32; ++i)
                value = value << 1 | ((data[(start + i) / 8] >> (7 - (start + i) % 8)) & 1u);
            if (value == 0x444C5A01u) return static_cast<std::int64_t>(start);
        }
        return static_cast<std::int64_t>(-1);
    };
    std::mt19937 random(23);
    for (int round = 0; round < 200; ++round) {
        Bytes data(8 + random() % 90);
        // Shifted pieces of the mark, so that near misses are everywhere.
        const Bytes mark = {0x44, 0x4C, 0x5A, 0x01, 0x22, 0x26, 0x2D, 0x13, 0x89, 0x16, 0x80};
        for (std::uint8_t& byte : data)
            byte = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : mark[random() % 11];
        for (int planted = static_cast<int>(random() % 3); planted > 0; --planted) {
            const std::uint64_t at = random() % (data.size() * 8);
            for (std::uint64_t i = 0; i < 32 && at + i < data.size() * 8; ++i) {
                const std::uint64_t bit = at + i;
                const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
                data[bit / 8] =
                    ((0x444C5A01u >> (31 - i)) & 1u) ? data[bit / 8] | mask : data[bit / 8] & ~mask;
            }
        }
        for (std::uint64_t bits = data.size() * 8 - 9; bits <= data.size() * 8; ++bits) {
            for (std::uint64_t from = 0; from < bits; from += 1 + random() % 7) {
                ASSERT_EQ(DlzFindBlockMark(data.data(), bits, from), reference(data, bits, from))
                    << "round " << round << " bits " << bits << " from " << from;
            }
        }
    }
}
