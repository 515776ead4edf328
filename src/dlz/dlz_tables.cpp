// Per-block tables of the block decoder: the byte map that turns symbol indexes into byte
// values, and the canonical-code rows that let the symbol loop decode a code by comparing it
// with one limit per length. Both are rebuilt for every block by counting; nothing is sorted.
#include <algorithm>
#include <cstring>

#include "dlz_decoder.h"

void DlzMakeByteMap(DlzDecoder* decoder) {
    decoder->usedByteCount = 0;
    for (std::int32_t value = 0; value < 256; ++value) {
        if (decoder->byteUsed[value]) {
            decoder->symbolToByte[decoder->usedByteCount] = static_cast<std::uint8_t>(value);
            ++decoder->usedByteCount;
        }
    }
}

// Codes of one length are consecutive and the first code of length L + 1 is twice the code
// after the last one of length L, so limitRow[L] (the largest code of length L) and baseRow[L]
// (code minus base = slot in symbolsRow) are all a decoder needs. Rows beyond length 22 are left
// alone; limit entries outside minLength..maxLength stay 0.
void DlzBuildDecodeTables(std::int32_t* limitRow, std::int32_t* baseRow, std::int32_t* symbolsRow,
                          const std::uint8_t* lengthsRow, std::int32_t minLength,
                          std::int32_t maxLength, std::int32_t alphabetSize) {
    std::int32_t slot = 0;
    for (std::int32_t length = minLength; length <= maxLength; ++length) {
        for (std::int32_t symbol = 0; symbol < alphabetSize; ++symbol) {
            if (lengthsRow[symbol] == length) symbolsRow[slot++] = symbol;
        }
    }

    std::memset(baseRow, 0, DLZ_LENGTH_ROWS * sizeof(std::int32_t));
    for (std::int32_t symbol = 0; symbol < alphabetSize; ++symbol)
        ++baseRow[lengthsRow[symbol] + 1];
    for (std::int32_t length = 1; length < DLZ_LENGTH_ROWS; ++length) {
        baseRow[length] += baseRow[length - 1];
    }

    std::memset(limitRow, 0, DLZ_LENGTH_ROWS * sizeof(std::int32_t));
    std::int32_t code = 0;
    for (std::int32_t length = minLength; length <= maxLength; ++length) {
        code += baseRow[length + 1] - baseRow[length];
        limitRow[length] = code - 1;
        code *= 2;
    }
    for (std::int32_t length = minLength + 1; length <= maxLength; ++length) {
        baseRow[length] = (limitRow[length - 1] + 1) * 2 - baseRow[length];
    }
}

// The look-up replays the exact decoder's limit test for every pattern of DLZ_LOOKUP_BITS bits,
// so it agrees with it on any rows, also on rows from lengths that make no proper code.
//
// A pattern takes the first length, from minLength on, whose limit test it passes, and the
// patterns that pass the test of length L are exactly those below (limitRow[L] + 1) <<
// (DLZ_LOOKUP_BITS - L). So each length claims the run from the highest bound of the lengths
// before it up to its own, a code's patterns in one stretch, and the patterns above every bound
// are longer than the look-up. Testing each pattern against each length instead costs up to ten
// times as much, which a stream of tiny blocks, each building its tables afresh, makes the
// whole decoding cost.
void DlzBuildCodeLookup(std::uint16_t* lookup, const std::int32_t* limitRow,
                        const std::int32_t* baseRow, const std::int32_t* symbolsRow,
                        std::int32_t minLength) {
    constexpr std::int64_t PATTERNS = std::int64_t{1} << DLZ_LOOKUP_BITS;
    std::int64_t claimed = 0;
    for (std::int32_t length = minLength; length <= DLZ_LOOKUP_BITS; ++length) {
        const std::int32_t shift = DLZ_LOOKUP_BITS - length;
        const std::int64_t limit = limitRow[length];
        const std::int64_t bound = limit < 0 ? 0 : std::min(PATTERNS, (limit + 1) << shift);
        for (std::int64_t pattern = claimed; pattern < bound;) {
            const std::int64_t value = pattern >> shift;
            const std::int64_t slot = value - baseRow[length];
            std::uint16_t entry = DLZ_LOOKUP_EXACT;
            if (slot >= 0 && slot < DLZ_MAX_ALPHABET && symbolsRow[slot] >= 0 &&
                symbolsRow[slot] < DLZ_MAX_ALPHABET) {
                entry = static_cast<std::uint16_t>(length << 9 | symbolsRow[slot]);
            }
            const std::int64_t codeEnd = std::min(bound, (value + 1) << shift);
            for (; pattern < codeEnd; ++pattern)
                lookup[pattern] = entry;
        }
        claimed = std::max(claimed, bound);
    }
    for (std::int64_t pattern = claimed; pattern < PATTERNS; ++pattern)
        lookup[pattern] = DLZ_LOOKUP_LONG;
}
