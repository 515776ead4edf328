// Streams made by an independent encoder (libbz2, re-framed by the converter) must decode to the
// original bytes, whatever sizes of input and output the caller offers.
#include <gtest/gtest.h>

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
    EXPECT_EQ(outcome.result, END_OF_STREAM);
    EXPECT_EQ(outcome.state, IDLE);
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

TEST(RoundTripStream, BytesAfterTheEndMarkStayUntaken) {
    const Sample& sample = SampleOf("Text");
    Bytes stream = sample.stream;
    stream.insert(stream.end(), {0x44, 0x4C, 0x5A, 0x01, 0xEE});
    const dlztest::Outcome outcome = dlztest::Decode(stream);
    EXPECT_EQ(outcome.result, END_OF_STREAM);
    EXPECT_EQ(outcome.inputTaken, sample.stream.size());
    EXPECT_TRUE(outcome.output == sample.original);
}

TEST(RoundTripStream, SmallModeIsStoredAndDecodesTheSame) {
    const Sample& sample = SampleOf("Random");
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 1), OK);
    EXPECT_EQ(stream.decoder->smallMode, 1);
    DlzDecompressEnd(&stream);
    const dlztest::Outcome outcome = dlztest::Decode(sample.stream, dlztest::WholeFeed(), 1);
    EXPECT_EQ(outcome.result, END_OF_STREAM);
    EXPECT_TRUE(outcome.output == sample.original);
}

}  // namespace
