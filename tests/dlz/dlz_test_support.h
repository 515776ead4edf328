// Shared by the decompressor tests: a driver that feeds a stream to DlzDecompress in pieces of
// chosen sizes, and a writer for hand-built DLZ blocks, so each test states only what it varies.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bit_writer.h"
#include "dlz.h"

namespace dlztest {

// Sizes of the input piece and output room offered on each call; 0 means "everything left" for
// input and a large room for output.
struct Feed {
    std::function<std::uint32_t()> inputPiece;
    std::function<std::uint32_t()> outputRoom;
};
Feed WholeFeed();
Feed ByteFeed();
Feed RandomFeed(std::uint32_t seed);

struct Outcome {
    std::int32_t result = dlz::OK;  // the last DlzDecompress result
    std::int32_t state = 0;         // the decoder's state after it
    std::vector<std::uint8_t> output;
    std::uint64_t inputTaken = 0;        // bytes of the stream consumed
    std::uint64_t inputTotal = 0;        // the stream's 64-bit input total
    std::uint64_t outputTotal = 0;       // the stream's 64-bit output total
    std::int64_t countsMinusPlaces = 0;  // sum of byteCounts - placeCount, inside a block
};

// Decodes until END_OF_STREAM, an error, or the input is used up while room is left.
Outcome Decode(const std::vector<std::uint8_t>& stream, const Feed& feed = WholeFeed(),
               std::int32_t smallMode = 0);

// One hand-built block. Symbols are written with the canonical codes of `lengths`, each group of
// 50 with the table its selector names; the end-of-block symbol must be given explicitly.
struct HandBlock {
    std::uint32_t primaryIndex = 0;
    std::vector<int> bytesUsed = {'A'};
    int tableCount = 2;
    std::vector<int> selectors;             // table numbers; empty: table 0 for every group
    std::vector<std::vector<int>> lengths;  // per table; empty: the shortest flat code
    std::vector<int> symbols;
};

void PutMarks(testsupport::BitWriter& writer, int type);
void PutHeader(testsupport::BitWriter& writer, std::uint32_t primaryIndex,
               const std::vector<int>& bytesUsed);
void PutSelectors(testsupport::BitWriter& writer, int tableCount,
                  const std::vector<int>& selectors);
void PutLengths(testsupport::BitWriter& writer, const std::vector<std::vector<int>>& lengths);
void PutBlock(testsupport::BitWriter& writer, const HandBlock& block);

// Blocks followed by the end mark.
std::vector<std::uint8_t> HandStream(const std::vector<HandBlock>& blocks);

// Run digits (0 and 1) that make a run of `length` copies.
std::vector<int> RunDigits(std::uint32_t length);

}  // namespace dlztest
