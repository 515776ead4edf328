/*
 * Builds compressed streams bit by bit from plain descriptions, and runs streams through the
 * decompressor in pieces of chosen sizes. HandStream writes each block through PutBlock, which
 * settles default code lengths and selectors first, because the same values are declared in the
 * block and then used to code its symbols. Decode takes any bytes and a Feed, and reports the
 * result, the output and the decoder's final state.
 */
#include "dlz_test_support.h"

#include <algorithm>
#include <memory>
#include <random>

#include "dlz_decoder.h"

namespace dlztest {
namespace {

constexpr std::uint32_t LARGE_ROOM = 1u << 20;

std::vector<int> FlatLengths(int alphabetSize) {
    int length = 1;
    while ((1 << length) < alphabetSize)
        ++length;
    return std::vector<int>(static_cast<std::size_t>(alphabetSize), length);
}

// Canonical codes: consecutive within a length, in symbol order; the first code of the next
// length is twice the code after the last one of this length.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    std::vector<std::uint32_t> codes(lengths.size());
    // For lengths {1, 2, 2}, symbol 0 gets 0, the shift turns 1 into 2, and the others get 2 and
    // 3, or 10 and 11 in binary. A length outside 1 to 20 leaves the code at 0.
    std::uint32_t code = 0;
    for (int length = 1; length <= 20; ++length) {
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] == length) codes[symbol] = code++;
        }
        code <<= 1;
    }
    return codes;
}

}  // namespace

Feed WholeFeed() {
    return {[] { return 0u; }, [] { return LARGE_ROOM; }};
}

Feed ByteFeed() {
    return {[] { return 1u; }, [] { return 1u; }};
}

Feed RandomFeed(std::uint32_t seed) {
    // Shared, so that both fields of the Feed, and copies of it, draw from one generator. Held by
    // value, each field would have its own copy and repeat the same sequence.
    auto rng = std::make_shared<std::mt19937>(seed);
    auto piece = [rng] {
        // Mostly small pieces, now and then a large one, and sometimes none at all.
        const std::uint32_t kind = (*rng)() % 8;
        if (kind == 0) return 0u + (*rng)() % 2;
        if (kind == 1) return 1u + (*rng)() % 100000;
        return 1u + (*rng)() % 700;
    };
    return {piece, piece};
}

Outcome Decode(const std::vector<std::uint8_t>& stream, const Feed& feed, std::int32_t smallMode) {
    Outcome outcome;
    DlzStream s{};
    outcome.result = DlzDecompressInit(&s, 0, smallMode);
    if (outcome.result != dlz::OK) return outcome;
    std::vector<std::uint8_t> room(LARGE_ROOM);
    std::size_t position = 0;
    int idleCalls = 0;
    for (;;) {
        const std::size_t left = stream.size() - position;
        std::size_t piece = feed.inputPiece();
        if (piece == 0 || piece > left) piece = left;
        const std::uint32_t roomSize = std::min(feed.outputRoom(), LARGE_ROOM);
        s.inputNext = stream.data() + position;
        s.inputLeft = static_cast<std::uint32_t>(piece);
        s.outputNext = room.data();
        s.outputLeft = roomSize;
        outcome.result = DlzDecompress(&s);
        // The decoder lowers inputLeft and outputLeft as it works, so the differences are this
        // call's amounts. The output is copied out at once, since the next call starts at the
        // front of room again.
        const std::size_t taken = piece - s.inputLeft;
        const std::size_t produced = roomSize - s.outputLeft;
        position += taken;
        outcome.output.insert(outcome.output.end(), room.begin(), room.begin() + produced);
        if (outcome.result != dlz::OK) break;
        // Starved: all input offered and taken, room to spare. Calls offering nothing may
        // legitimately make no progress, but not forever.
        if (position == stream.size() && s.outputLeft > 0 && piece == left) break;
        // Any progress resets the count. After 1001 idle calls in a row the loop ends with the
        // result still OK.
        idleCalls = (taken == 0 && produced == 0) ? idleCalls + 1 : 0;
        if (idleCalls > 1000) break;
    }
    outcome.state = s.decoder->state;
    outcome.inputTaken = position;
    outcome.inputTotal = (std::uint64_t{s.inputTotalHigh} << 32) | s.inputTotalLow;
    outcome.outputTotal = (std::uint64_t{s.outputTotalHigh} << 32) | s.outputTotalLow;
    if (outcome.state >= dlz::FIRST_SYMBOL && outcome.state <= dlz::BYTE_SYMBOL_BIT) {
        std::int64_t counts = 0;
        for (const std::int32_t count : s.decoder->byteCounts)
            counts += count;
        outcome.countsMinusPlaces = counts - s.decoder->placeCount;
    }
    DlzDecompressEnd(&s);
    return outcome;
}

void PutMarks(testsupport::BitWriter& writer, int type) {
    writer.Put(0x44, 8);
    writer.Put(0x4C, 8);
    writer.Put(0x5A, 8);
    writer.Put(static_cast<std::uint32_t>(type), 8);
}

void PutHeader(testsupport::BitWriter& writer, std::uint32_t primaryIndex,
               const std::vector<int>& bytesUsed) {
    writer.Put(primaryIndex, 24);
    bool used[256] = {};
    for (const int value : bytesUsed)
        used[value] = true;
    bool rangeUsed[16] = {};
    for (int value = 0; value < 256; ++value)
        rangeUsed[value / 16] |= used[value];
    // Two levels: one bit for each range of 16 values, then 16 bits for each range in use. With
    // only 'A' (65), range 4 is set and then its bit 1, 32 bits in all.
    for (int range = 0; range < 16; ++range)
        writer.Put(rangeUsed[range], 1);
    for (int range = 0; range < 16; ++range) {
        if (!rangeUsed[range]) continue;
        for (int k = 0; k < 16; ++k)
            writer.Put(used[range * 16 + k], 1);
    }
}

void PutSelectors(testsupport::BitWriter& writer, int tableCount,
                  const std::vector<int>& selectors) {
    writer.Put(static_cast<std::uint32_t>(tableCount), 3);
    writer.Put(static_cast<std::uint32_t>(selectors.size()), 15);
    // Each selector goes out as its table's place in a move-to-front list. With 3 tables,
    // selectors 2, 2, 0 are written as 2, 0, 1. A selector has to be below tableCount, since erase
    // needs a found element.
    std::vector<int> order;
    for (int t = 0; t < tableCount; ++t)
        order.push_back(t);
    for (const int table : selectors) {
        const auto found = std::find(order.begin(), order.end(), table);
        writer.PutUnary(static_cast<int>(found - order.begin()));
        order.erase(found);
        order.insert(order.begin(), table);
    }
}

void PutLengths(testsupport::BitWriter& writer, const std::vector<std::vector<int>>& lengths) {
    for (const auto& table : lengths) {
        // Lengths are written as steps from the one before: {2, 3, 1} gives 2 in five bits, then
        // 0, 10 0 and 11 11 0. A table needs at least one length.
        int current = table.front();
        writer.Put(static_cast<std::uint32_t>(current), 5);
        for (const int length : table) {
            for (; current < length; ++current)
                writer.Put(0b10, 2);
            for (; current > length; --current)
                writer.Put(0b11, 2);
            writer.Put(0, 1);
        }
    }
}

void PutBlock(testsupport::BitWriter& writer, const HandBlock& block) {
    // The values in bytesUsed must be distinct: a repeat would widen the alphabet here but not the
    // map PutHeader writes.
    const int alphabetSize = static_cast<int>(block.bytesUsed.size()) + 2;
    std::vector<std::vector<int>> lengths = block.lengths;
    if (lengths.empty()) {
        lengths.assign(static_cast<std::size_t>(block.tableCount), FlatLengths(alphabetSize));
    }
    std::vector<int> selectors = block.selectors;
    if (selectors.empty()) selectors.assign((block.symbols.size() + 49) / 50, 0);
    if (selectors.empty()) selectors.push_back(0);

    PutMarks(writer, 1);
    PutHeader(writer, block.primaryIndex, block.bytesUsed);
    PutSelectors(writer, block.tableCount, selectors);
    PutLengths(writer, lengths);
    std::vector<std::vector<std::uint32_t>> codes;
    for (const auto& table : lengths)
        codes.push_back(CanonicalCodes(table));
    for (std::size_t i = 0; i < block.symbols.size(); ++i) {
        // Groups past the last selector keep using it, so a block may declare fewer selectors than
        // its symbols fill.
        const std::size_t table =
            static_cast<std::size_t>(selectors[std::min(i / 50, selectors.size() - 1)]);
        const int symbol = block.symbols[i];
        writer.Put(codes[table][static_cast<std::size_t>(symbol)],
                   lengths[table][static_cast<std::size_t>(symbol)]);
    }
}

std::vector<std::uint8_t> HandStream(const std::vector<HandBlock>& blocks) {
    testsupport::BitWriter writer;
    for (const auto& block : blocks)
        PutBlock(writer, block);
    PutMarks(writer, 2);
    return writer.Finish();
}

std::vector<int> RunDigits(std::uint32_t length) {
    // Bijective base 2, least significant digit first: digit 1 (symbol 0) or 2 (symbol 1).
    std::vector<int> digits;
    // For 5, which is odd, digit 1 comes out and 2 is left; 2 is even, so digit 2 comes out and
    // nothing is left: 1 * 1 + 2 * 2 = 5. A length of 0 gives no digits.
    while (length > 0) {
        if (length % 2 == 1) {
            digits.push_back(0);
            length = (length - 1) / 2;
        } else {
            digits.push_back(1);
            length = (length - 2) / 2;
        }
    }
    return digits;
}

}  // namespace dlztest
