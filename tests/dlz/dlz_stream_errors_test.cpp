// Hand-built streams for every fault a stream can carry, and the boundaries next to them. Each
// case is decoded whole and one byte at a time; both must stop with the same result in the same
// state, and the block's byte counts must always match the positions written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dlz_decoder.h"
#include "dlz_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dlztest::HandBlock;
using testsupport::BitWriter;

constexpr int EOB_1 = 2;  // end-of-block symbol with one byte value in use
constexpr int EOB_2 = 3;  // ... with two
constexpr std::int32_t CAPACITY = 900000;

std::vector<int> Concat(std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Marks and a header with one byte value in use, then whatever `rest` writes.
Bytes HeaderThen(const std::function<void(BitWriter&)>& rest, std::uint32_t primary = 0) {
    BitWriter writer;
    dlztest::PutMarks(writer, 1);
    dlztest::PutHeader(writer, primary, {'A'});
    rest(writer);
    return writer.Finish();
}

Bytes Block(HandBlock block) {
    return dlztest::HandStream({block});
}

HandBlock RunBlock(std::vector<int> symbols, std::uint32_t primary = 0) {
    HandBlock block;
    block.primaryIndex = primary;
    block.symbols = std::move(symbols);
    return block;
}

struct Case {
    std::string name;
    std::function<Bytes()> stream;
    std::int32_t result;
    std::int32_t state;
};

const std::vector<Case> CASES = {
    // Marks and type.
    {"Mark1", [] { return Bytes{0x45}; }, dlz::DATA_ERROR_MAGIC, dlz::MARK_1},
    {"Mark2",
     [] {
         return Bytes{0x44, 0x4D};
     },
     dlz::DATA_ERROR_MAGIC, dlz::MARK_2},
    {"Mark3",
     [] {
         return Bytes{0x44, 0x4C, 0x5B};
     },
     dlz::DATA_ERROR_MAGIC, dlz::MARK_3},
    {"Type0",
     [] {
         return Bytes{0x44, 0x4C, 0x5A, 0x00};
     },
     dlz::DATA_ERROR_MAGIC, dlz::BLOCK_TYPE},
    {"Type3",
     [] {
         return Bytes{0x44, 0x4C, 0x5A, 0x03};
     },
     dlz::DATA_ERROR_MAGIC, dlz::BLOCK_TYPE},
    {"EndMarkAlone",
     [] {
         return Bytes{0x44, 0x4C, 0x5A, 0x02};
     },
     dlz::END_OF_STREAM, dlz::IDLE},
    // Header.
    {"Primary900011",
     [] {
         BitWriter writer;
         dlztest::PutMarks(writer, 1);
         writer.Put(900011, 24);
         return writer.Finish();
     },
     dlz::DATA_ERROR, dlz::PRIMARY_3},
    {"Primary900010PassesHeaderFailsAtBlockEnd",
     [] {
         return Block(RunBlock({0, EOB_1}, 900010));
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
    {"NoRangeInUse",
     [] {
         BitWriter writer;
         dlztest::PutMarks(writer, 1);
         writer.Put(0, 24);
         writer.Put(0, 16);
         return writer.Finish();
     },
     dlz::DATA_ERROR, dlz::RANGE_MAP},
    {"RangeWithoutBytes",
     [] {
         BitWriter writer;
         dlztest::PutMarks(writer, 1);
         writer.Put(0, 24);
         writer.Put(0x8000, 16);
         writer.Put(0, 16);
         return writer.Finish();
     },
     dlz::DATA_ERROR, dlz::BYTE_MAP},
    {"OneTable", [] { return HeaderThen([](BitWriter& w) { w.Put(1, 3); }); }, dlz::DATA_ERROR,
     dlz::TABLE_COUNT},
    {"SevenTables", [] { return HeaderThen([](BitWriter& w) { w.Put(7, 3); }); }, dlz::DATA_ERROR,
     dlz::TABLE_COUNT},
    {"NoSelector",
     [] {
         return HeaderThen([](BitWriter& w) {
             w.Put(2, 3);
             w.Put(0, 15);
         });
     },
     dlz::DATA_ERROR, dlz::SELECTOR_COUNT},
    {"SelectorReachesTableCount",
     [] {
         return HeaderThen([](BitWriter& w) {
             w.Put(3, 3);
             w.Put(1, 15);
             w.Put(0b111, 3);  // no terminating zero is read after the third one-bit
         });
     },
     dlz::DATA_ERROR, dlz::SELECTOR},
    {"StartLength0",
     [] {
         return HeaderThen([](BitWriter& w) {
             dlztest::PutSelectors(w, 2, {0});
             w.Put(0, 5);
         });
     },
     dlz::DATA_ERROR, dlz::LENGTH_START},
    {"StartLength21",
     [] {
         return HeaderThen([](BitWriter& w) {
             dlztest::PutSelectors(w, 2, {0});
             w.Put(21, 5);
         });
     },
     dlz::DATA_ERROR, dlz::LENGTH_START},
    {"LengthSteps20To21EvenIfItStepsBack",
     [] {
         return HeaderThen([](BitWriter& w) {
             dlztest::PutSelectors(w, 2, {0});
             w.Put(20, 5);
             w.Put(0b10, 2);  // +1 -> 21
             w.Put(0b11, 2);  // -1 would bring it back
             w.Put(0, 1);
         });
     },
     dlz::DATA_ERROR, dlz::LENGTH_STEP},
    {"LengthsOfOneAndTwenty",
     [] {
         HandBlock block = RunBlock({0, EOB_1});
         block.lengths = {{1, 20, 20}, {1, 20, 20}};
         return Block(block);
     },
     dlz::END_OF_STREAM, dlz::IDLE},
    // Symbols.
    {"EmptyBlock", [] { return Block(RunBlock({EOB_1})); }, dlz::DATA_ERROR, dlz::FIRST_SYMBOL},
    {"CodeLongerThan20Bits",
     [] {
         // Lengths 2, 2, 2 leave code 11 unused; a stream of one-bits never meets a limit.
         return HeaderThen([](BitWriter& w) {
             dlztest::PutSelectors(w, 2, {0});
             dlztest::PutLengths(w, {{2, 2, 2}, {2, 2, 2}});
             w.Put(0x1FFFFF, 21);
         });
     },
     dlz::DATA_ERROR, dlz::FIRST_SYMBOL_BIT},
    {"GroupAfterLastSelector",
     [] {
         HandBlock block;
         block.bytesUsed = {'A', 'B'};
         block.selectors = {0};
         block.symbols = std::vector<int>(50, 2);
         block.symbols.push_back(EOB_2);
         return Block(block);
     },
     dlz::DATA_ERROR, dlz::BYTE_SYMBOL},
    {"PrimaryIndexAtPlaceCount",
     [] {
         return Block(RunBlock({0, 0, EOB_1}, 3));
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
    {"PrimaryIndexBelowPlaceCount",
     [] {
         return Block(RunBlock({0, 0, EOB_1}, 2));
     },
     dlz::END_OF_STREAM, dlz::IDLE},
    {"RunFillsBlockExactly",
     [] {
         return Block(RunBlock(Concat({dlztest::RunDigits(CAPACITY), {EOB_1}})));
     },
     dlz::END_OF_STREAM, dlz::IDLE},
    {"RunOneBeyondCapacity",
     [] {
         return Block(RunBlock(Concat({dlztest::RunDigits(CAPACITY + 1), {EOB_1}})));
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
    {"RunPassesRoomLeft",
     [] {
         HandBlock block;
         block.bytesUsed = {'A', 'B'};
         block.symbols =
             Concat({dlztest::RunDigits(500000), {2}, dlztest::RunDigits(400000), {EOB_2}});
         return Block(block);
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
    {"ByteSymbolBeyondCapacity",
     [] {
         HandBlock block;
         block.bytesUsed = {'A', 'B'};
         block.symbols = Concat({dlztest::RunDigits(CAPACITY), {2, EOB_2}});
         return Block(block);
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
    {"RunWithTooManyDigits",
     [] {
         return Block(RunBlock(Concat({std::vector<int>(40, 1), {EOB_1}})));
     },
     dlz::DATA_ERROR, dlz::RUN_SYMBOL},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class StreamFault : public ::testing::TestWithParam<Case> {};

TEST_P(StreamFault, StopsWithItsResultInItsState) {
    const Case& c = GetParam();
    const Bytes stream = c.stream();
    for (const auto& feed : {dlztest::WholeFeed(), dlztest::ByteFeed()}) {
        const dlztest::Outcome outcome = dlztest::Decode(stream, feed);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.countsMinusPlaces, 0);
    }
    // A stream that ends (or fails) before its last byte never reads what follows it; with
    // bytes after it the fast symbol loop, which wants input ahead, runs up to the fault and
    // must leave it to the exact loop with the same result, state and bytes taken.
    if (c.result == dlz::OK) return;
    Bytes padded = stream;
    padded.insert(padded.end(), 64, 0xA5);
    const dlztest::Outcome exact = dlztest::Decode(stream, dlztest::ByteFeed());
    const dlztest::Outcome fast = dlztest::Decode(padded);
    EXPECT_EQ(fast.result, c.result);
    EXPECT_EQ(fast.state, c.state);
    EXPECT_EQ(fast.inputTaken, exact.inputTaken);
    EXPECT_EQ(fast.countsMinusPlaces, 0);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamFault, ::testing::ValuesIn(CASES), CaseName);

// Selectors beyond the table are read to keep the bit position and dropped; the next block
// still starts at the right bit.
TEST(Selectors, SurplusBeyondTheTableIsReadAndDropped) {
    for (const std::size_t count : {18002u, 18003u, 32767u}) {
        HandBlock block = RunBlock({0, EOB_1});
        block.tableCount = 3;
        block.selectors.assign(count, 0);
        for (std::size_t i = 1; i < count; i += 7)
            block.selectors[i] = static_cast<int>(i % 3);
        const dlztest::Outcome outcome = dlztest::Decode(dlztest::HandStream({block, block}));
        EXPECT_EQ(outcome.result, dlz::END_OF_STREAM) << count;
        EXPECT_EQ(outcome.output, Bytes(2, 'A')) << count;
    }
}

// The selector list picks each group's table: the same symbols coded with three different
// tables, switched group by group, decode like the same symbols coded with one flat table.
TEST(Selectors, EachGroupUsesItsOwnTable) {
    HandBlock flat;
    flat.bytesUsed = {'x', 'y', 'z'};
    for (int i = 0; i < 170; ++i)
        flat.symbols.push_back(2 + (i * 5 + i / 7) % 2);
    flat.symbols.push_back(0);
    flat.symbols.push_back(4);
    HandBlock switched = flat;
    switched.tableCount = 3;
    switched.selectors = {2, 0, 2, 1};
    switched.lengths = {{3, 3, 3, 3, 3}, {1, 2, 3, 4, 4}, {4, 4, 3, 2, 1}};
    const dlztest::Outcome expected = dlztest::Decode(dlztest::HandStream({flat}));
    const dlztest::Outcome outcome = dlztest::Decode(dlztest::HandStream({switched}));
    ASSERT_EQ(expected.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.output, expected.output);
}

TEST(Runs, DigitsGiveOneToSixCopies) {
    // One byte value in use: the block is that byte repeated, and from four copies on the fifth
    // byte is read as a count ('A' = 65 more copies).
    const std::vector<std::vector<int>> digits = {{0}, {1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const std::size_t written[] = {1, 2, 3, 4, 4 + 'A', 4 + 'A' + 1};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const dlztest::Outcome outcome =
            dlztest::Decode(Block(RunBlock(Concat({digits[i], {EOB_1}}))));
        ASSERT_EQ(outcome.result, dlz::END_OF_STREAM);
        EXPECT_EQ(outcome.output, Bytes(written[i], 'A')) << i + 1 << " copies";
    }
}

TEST(Runs, RepeatTheFrontEntryAndLeaveTheList) {
    // "ABAB" sorts to the last column "BBAA" with primary index 0: 'B' (list position 1), a run
    // of one copy of the front entry 'B', then list position 1 again, which is 'A' only if the
    // run left the list alone, and a run of that.
    HandBlock block;
    block.bytesUsed = {'A', 'B'};
    block.symbols = {2, 0, 2, 0, EOB_2};
    const dlztest::Outcome outcome = dlztest::Decode(Block(block));
    ASSERT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.output, (Bytes{'A', 'B', 'A', 'B'}));
}

TEST(Runs, BlockEndingInFourEqualBytesWritesThemAndStops) {
    // Four positions of 'A': four equal bytes with no count byte after them.
    const dlztest::Outcome outcome =
        dlztest::Decode(dlztest::HandStream({RunBlock({1, 0, EOB_1}), RunBlock({0, 0, EOB_1})}));
    EXPECT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.output, Bytes(4 + 3, 'A'));
}

TEST(Runs, FullBlockOfOneByteExpandsThroughCountBytes) {
    // 900,000 positions of 'A' (65): every fifth byte is a count of 65 more copies.
    const dlztest::Outcome outcome =
        dlztest::Decode(Block(RunBlock(Concat({dlztest::RunDigits(CAPACITY), {EOB_1}}))));
    ASSERT_EQ(outcome.result, dlz::END_OF_STREAM);
    EXPECT_EQ(outcome.output.size(), CAPACITY / 5 * (4 + 'A'));
    EXPECT_EQ(outcome.output, Bytes(outcome.output.size(), 'A'));
}

}  // namespace
