// Per-block tables of the block decoder: the byte map that turns symbol indexes into byte
// values, and the canonical-code rows that let the symbol loop decode a code by comparing it
// with one limit per length. Both are rebuilt for every block by counting; nothing is sorted.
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
void DlzBuildCodeLookup(std::uint16_t* lookup, const std::int32_t* limitRow,
                        const std::int32_t* baseRow, const std::int32_t* symbolsRow,
                        std::int32_t minLength) {
    for (std::int32_t pattern = 0; pattern < (1 << DLZ_LOOKUP_BITS); ++pattern) {
        std::uint16_t entry = DLZ_LOOKUP_LONG;
        for (std::int32_t length = minLength; length <= DLZ_LOOKUP_BITS; ++length) {
            const std::int32_t value = pattern >> (DLZ_LOOKUP_BITS - length);
            if (value > limitRow[length]) continue;
            const std::int32_t slot = value - baseRow[length];
            entry = DLZ_LOOKUP_EXACT;
            if (slot >= 0 && slot < DLZ_MAX_ALPHABET && symbolsRow[slot] >= 0 &&
                symbolsRow[slot] < DLZ_MAX_ALPHABET) {
                entry = static_cast<std::uint16_t>(length << 9 | symbolsRow[slot]);
            }
            break;
        }
        lookup[pattern] = entry;
    }
}
