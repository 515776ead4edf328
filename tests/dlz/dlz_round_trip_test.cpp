// Streams made by an independent encoder (libbz2, re-framed by the converter) must decode to the
// original bytes, whatever sizes of input and output the caller offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "dlz_convert.h"
#include "dlz_decoder.h"
#include "dlz_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t ONE_FULL_BLOCK =
    899981;  // the encoder's block holds this many run-free bytes

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(rng());
    return bytes;
}

Bytes Text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ",     "block ", "sorting ", "of ",
                                        "archive ", "entry ", "stream\n", "decoder ",
                                        "a ",       "and ",   "volume ",  "42 "};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size)
        text += words[rng() % 12];
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes Runs(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

// Text, long runs and noise, several blocks long.
Bytes Mixed() {
    Bytes bytes = Text(1500000, 7);
    const Bytes noise = RandomBytes(900000, 8);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    for (int i = 0; i < 3000; ++i) {
        bytes.insert(bytes.end(), static_cast<std::size_t>(i % 300), static_cast<std::uint8_t>(i));
    }
    return bytes;
}

const std::map<std::string, Bytes (*)()> SHAPES = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{0x7F}; }},
    {"RunOf4", [] { return Runs(4, 'a'); }},
    {"RunOf5", [] { return Runs(5, 'a'); }},
    {"RunOf259", [] { return Runs(259, 0); }},
    {"RunOf260", [] { return Runs(260, 0xFF); }},
    {"RunsAroundCounts",
     [] {
         Bytes bytes;
         for (int length : {1, 2, 3, 4, 5, 8, 258, 259, 260, 261, 1000}) {
             bytes.insert(bytes.end(), static_cast<std::size_t>(length), 'r');
             bytes.push_back('-');
         }
         bytes.insert(bytes.end(), 4, 'z');  // ends with four equal bytes
         return bytes;
     }},
    {"All256Values",
     [] {
         Bytes bytes;
         for (int i = 0; i < 256 * 20; ++i)
             bytes.push_back(static_cast<std::uint8_t>(i * 37));
         return bytes;
     }},
    {"Random", [] { return RandomBytes(300000, 1); }},
    {"Text", [] { return Text(400000, 2); }},
    {"OneFullBlock", [] { return RandomBytes(ONE_FULL_BLOCK, 3); }},
    {"FullBlockAndOneByte", [] { return RandomBytes(ONE_FULL_BLOCK + 1, 4); }},
    {"SeveralBlocks", Mixed},
};

struct Sample {
    Bytes original;
    Bytes stream;
};

const Sample& SampleOf(const std::string& name) {
    static std::map<std::string, Sample> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        Sample sample;
        sample.original = SHAPES.at(name)();
        sample.stream = testsupport::CompressDlz(sample.original);
        found = cache.emplace(name, std::move(sample)).first;
    }
    return found->second;
}

enum class Feeding { WHOLE, ONE_BYTE, RANDOM };

class RoundTrip : public ::testing::TestWithParam<std::tuple<std::string, Feeding>> {};

TEST_P(RoundTrip, GivesBackTheOriginalBytes) {
    const auto& [name, feeding] = GetParam();
    const Sample& sample = SampleOf(name);
    const dlztest::Feed feed = feeding == Feeding::WHOLE      ? dlztest::WholeFeed()
                               : feeding == Feeding::ONE_BYTE ? dlztest::ByteFeed()
                                                              : dlztest::RandomFeed(99);
    const dlztest::Outcome outcome = dlztest::Decode(sample.stream, feed);
    EXPECT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.state, dlz::IDLE);
    EXPECT_TRUE(outcome.output == sample.original)
        << "sizes " << outcome.output.size() << " / " << sample.original.size();
    EXPECT_EQ(outcome.inputTaken, sample.stream.size());
    EXPECT_EQ(outcome.inputTotal, sample.stream.size());
    EXPECT_EQ(outcome.outputTotal, sample.original.size());
}

std::vector<std::string> ShapeNames() {
    std::vector<std::string> names;
    for (const auto& entry : SHAPES)
        names.push_back(entry.first);
    return names;
}

std::string RoundTripName(const ::testing::TestParamInfo<std::tuple<std::string, Feeding>>& param) {
    static const char* const feedings[] = {"Whole", "OneByte", "RandomPieces"};
    return std::get<0>(param.param) + "_" + feedings[static_cast<int>(std::get<1>(param.param))];
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(ShapeNames()),
                                            ::testing::Values(Feeding::WHOLE, Feeding::ONE_BYTE,
                                                              Feeding::RANDOM)),
                         RoundTripName);

// The bit reader after a call: what the fast symbol loop must leave exactly as the bit-by-bit
// reader would.
struct ReaderAt {
    std::int32_t state;
    std::uint32_t bitBuffer;
    std::int32_t bitCount;
    std::int32_t placeCount;
};

// Decodes with `piece()` input bytes and `room()` output room per call, handing the stream to
// `seen` with the input taken so far after every call.
Bytes Drive(const Bytes& stream, const std::function<std::uint32_t()>& piece,
            const std::function<std::uint32_t()>& room,
            const std::function<void(const DlzStream&, std::size_t)>& seen) {
    DlzStream s{};
    EXPECT_EQ(DlzDecompressInit(&s, 0, 0), dlz::OK);
    Bytes output;
    Bytes buffer(1u << 20);
    std::size_t taken = 0;
    std::int32_t result = dlz::OK;
    while (result == dlz::OK) {
        const std::size_t offered = std::min<std::size_t>(piece(), stream.size() - taken);
        const std::uint32_t roomSize = std::min<std::uint32_t>(room(), 1u << 20);
        s.inputNext = stream.data() + taken;
        s.inputLeft = static_cast<std::uint32_t>(offered);
        s.outputNext = buffer.data();
        s.outputLeft = roomSize;
        result = DlzDecompress(&s);
        taken += offered - s.inputLeft;
        output.insert(output.end(), buffer.begin(), buffer.begin() + (roomSize - s.outputLeft));
        seen(s, taken);
        if (result == dlz::OK && taken == stream.size() && s.outputLeft > 0) break;
    }
    EXPECT_EQ(result, dlz::END_OF_STREAM);
    DlzDecompressEnd(&s);
    return output;
}

ReaderAt ReaderOf(const DlzStream& s) {
    return {s.decoder->state, s.decoder->bitBuffer, s.decoder->bitCount, s.decoder->placeCount};
}

bool Starved(const DlzStream& s) {
    return s.inputLeft == 0 && s.decoder->state >= dlz::START;
}

// The fast symbol loop needs 32 bytes of input ahead, so one byte per call keeps every symbol
// on the exact path; it suspends once for every byte, which gives the exact reader's state at
// each count of bytes taken. Feeding pieces around the threshold makes the decoder switch
// between the loops all the time, and whole input with small rooms stops it at every block end
// (state OUTPUT); every stop must match the exact run at the same count of bytes taken.
//
// Blocks from the encoder are large, so they end rarely; many small hand-built blocks stop the
// fast loop at a block end at every bit offset, with codes of every length from 1 to 20 bits
// (the look-up resolves the short ones, the limit test the rest). Their links need not form a
// valid transform; the exact run's output is the reference.
Bytes ManySmallBlocks() {
    std::mt19937 rng(3);
    std::vector<int> bytesUsed;
    for (int value = 0; value < 19; ++value)
        bytesUsed.push_back(value * 13);
    std::vector<int> lengths;  // a complete code: 1, 2, ..., 19, 20, 20
    for (int length = 1; length <= 19; ++length)
        lengths.push_back(length);
    lengths.push_back(20);
    lengths.push_back(20);
    const int endSymbol = static_cast<int>(bytesUsed.size()) + 1;
    std::vector<dlztest::HandBlock> blocks;
    for (int b = 0; b < 300; ++b) {
        dlztest::HandBlock block;
        block.bytesUsed = bytesUsed;
        block.lengths = {lengths, std::vector<int>(lengths.rbegin(), lengths.rend())};
        block.symbols.push_back(2);
        const int count = 20 + static_cast<int>(rng() % 300);
        for (int i = 0; i < count; ++i) {
            // Mostly short codes of table 0, now and then any symbol.
            const int symbol =
                rng() % 4 == 0 ? static_cast<int>(rng() % endSymbol) : static_cast<int>(rng() % 5);
            block.symbols.push_back(symbol);
        }
        block.symbols.push_back(endSymbol);
        for (std::size_t group = 0; group * 50 < block.symbols.size(); ++group)
            block.selectors.push_back(static_cast<int>(rng() % 2));
        blocks.push_back(block);
    }
    return dlztest::HandStream(blocks);
}

class FastPath : public ::testing::TestWithParam<std::string> {};

TEST_P(FastPath, TakesTheInputAndLeavesTheReaderAsTheExactPath) {
    const bool handBuilt = GetParam() == "ManySmallBlocks";
    Sample sample;
    if (handBuilt) {
        sample.stream = ManySmallBlocks();
    } else {
        sample = SampleOf(GetParam());
    }
    std::map<std::size_t, ReaderAt> exact;
    const Bytes exactOutput = Drive(
        sample.stream, [] { return 1u; }, [] { return 1u << 20; },
        [&](const DlzStream& s, std::size_t taken) {
            if (Starved(s)) exact[taken] = ReaderOf(s);
        });
    if (handBuilt) {
        sample.original = exactOutput;
    } else {
        EXPECT_TRUE(exactOutput == sample.original);
    }

    std::mt19937 rng(5);
    int compared = 0;
    auto expectExact = [&](const DlzStream& s, std::size_t taken, bool sameState) {
        const auto found = exact.find(taken);
        ASSERT_NE(found, exact.end()) << "stopped after " << taken << " bytes";
        const ReaderAt at = ReaderOf(s);
        EXPECT_EQ(at.bitBuffer, found->second.bitBuffer) << "after " << taken;
        EXPECT_EQ(at.bitCount, found->second.bitCount) << "after " << taken;
        if (sameState) {
            EXPECT_EQ(at.state, found->second.state) << "after " << taken;
            EXPECT_EQ(at.placeCount, found->second.placeCount) << "after " << taken;
        }
        ++compared;
    };
    const Bytes switching = Drive(
        sample.stream, [&] { return rng() % 8 == 0 ? 1 + rng() % 5000 : 1 + rng() % 96; },
        [] { return 1u << 20; },
        [&](const DlzStream& s, std::size_t taken) {
            if (Starved(s)) expectExact(s, taken, true);
        });
    EXPECT_TRUE(switching == sample.original);

    const Bytes whole = Drive(
        sample.stream, [] { return 0xFFFFFFFFu; },
        [&] {
            const std::size_t most = std::min<std::size_t>(sample.original.size() / 2 + 1, 70000);
            return static_cast<std::uint32_t>(1 + rng() % most);
        },
        [&](const DlzStream& s, std::size_t taken) {
            if (s.decoder->state == dlz::OUTPUT) expectExact(s, taken, false);
        });
    EXPECT_TRUE(whole == sample.original);
    if (sample.original.size() > 1) {
        EXPECT_GT(compared, 0);
    }
}

std::vector<std::string> FastPathStreams() {
    std::vector<std::string> names = ShapeNames();
    names.push_back("ManySmallBlocks");
    return names;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FastPath, ::testing::ValuesIn(FastPathStreams()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param;
                         });

TEST(RoundTripStream, BytesAfterTheEndMarkStayUntaken) {
    const Sample& sample = SampleOf("Text");
    Bytes stream = sample.stream;
    stream.insert(stream.end(), {0x44, 0x4C, 0x5A, 0x01, 0xEE});
    const dlztest::Outcome outcome = dlztest::Decode(stream);
    EXPECT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.inputTaken, sample.stream.size());
    EXPECT_TRUE(outcome.output == sample.original);
}

TEST(RoundTripStream, SmallModeIsStoredAndDecodesTheSame) {
    const Sample& sample = SampleOf("Random");
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 1), dlz::OK);
    EXPECT_EQ(stream.decoder->smallMode, 1);
    DlzDecompressEnd(&stream);
    const dlztest::Outcome outcome = dlztest::Decode(sample.stream, dlztest::WholeFeed(), 1);
    EXPECT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_TRUE(outcome.output == sample.original);
}

}  // namespace
