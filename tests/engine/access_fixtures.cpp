/*
 * Describes the archive items used as fixtures and generates their text. The text depends on
 * nothing but size and seed, so the same bytes can be made again for comparison. Damage is not
 * applied here: an item carries it in the prefix of its name, and DamageOf turns that back into a
 * kind.
 */
#include "access_fixtures.h"

#include <cstdio>

namespace accessfixtures {

namespace {

constexpr std::size_t LINE = 1024;
// Few enough that the line before with the same text lies inside deflate's 32 KiB window.
constexpr std::uint32_t VARIANTS = 13;

Item Make(const std::string& name, std::uint8_t method, bool locked, std::size_t size,
          std::uint32_t seed) {
    return Item{name, method, locked, Lines(size, seed)};
}

}  // namespace

Bytes Lines(std::size_t size, std::uint32_t seed) {
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz .,\n";
    std::uint32_t state = seed;
    std::vector<Bytes> variants(VARIANTS);
    for (Bytes& variant : variants) {
        for (std::size_t i = 8; i < LINE; ++i) {
            // Unsigned arithmetic wraps, so the bytes are the same on every platform. The draw
            // uses the higher bits, as the low ones of such a generator repeat quickly, and 30 is
            // the alphabet without its closing null.
            state = state * 1103515245u + 12345u;
            variant.push_back(static_cast<std::uint8_t>(ALPHABET[(state >> 16) % 30]));
        }
    }
    Bytes out;
    out.reserve(size + LINE);
    for (std::uint32_t line = 0; out.size() < size; ++line) {
        char number[16];
        std::snprintf(number, sizeof number, "%08u", static_cast<unsigned>(line));
        out.insert(out.end(), number, number + 8);
        // 7 and 13 share no factor, so any 13 lines in a row use each variant once.
        const Bytes& text = variants[(line * 7 + seed) % VARIANTS];
        out.insert(out.end(), text.begin(), text.end());
    }
    // The last line may run over: 70000 bytes take 69 lines, or 70656 bytes, and the excess is
    // cut.
    out.resize(size);
    return out;
}

std::vector<Item> SoundItems() {
    // Stored: past the cipher's key step at 64 KiB. Deflate: past the first
    // checkpoint, at about 1 MiB. Block-sorting: two blocks, the first about 900 kB.
    return {Make("stored.txt", 0, false, 70000, 1),
            Make("locked-stored.txt", 0, true, 70000, 2),
            Make("deflated.txt", 2, false, 1150000, 3),
            Make("locked-deflated.txt", 2, true, 1150000, 4),
            Make("sorted.txt", 1, false, 1100000, 5),
            Make("locked-sorted.txt", 1, true, 1100000, 6),
            Make("empty.txt", 0, false, 0, 7)};
}

std::vector<Item> DamagedItems() {
    return {Make("crc-stored.txt", 0, false, 20000, 11),
            Make("crc-deflated.txt", 2, false, 300000, 12),
            Make("crc-sorted.txt", 1, false, 1100000, 13),
            Make("crc-locked-deflated.txt", 2, true, 300000, 14),
            Make("larger-deflated.txt", 2, false, 300000, 15),
            Make("larger-stored.txt", 0, false, 20000, 16),
            Make("smaller-sorted.txt", 1, false, 300000, 17),
            Make("cut-sorted.txt", 1, false, 1100000, 18)};
}

Damage DamageOf(const Item& item) {
    const std::string& name = item.name;
    // With position 0, rfind matches only at the start of the name.
    if (name.rfind("crc-", 0) == 0) return Damage::CRC;
    if (name.rfind("larger-", 0) == 0) return Damage::SIZE_LARGER;
    if (name.rfind("smaller-", 0) == 0) return Damage::SIZE_SMALLER;
    if (name.rfind("cut-", 0) == 0) return Damage::DATA_CUT;
    return Damage::NONE;
}

Item PartSortedItem() {
    return Make("sorted.txt", 1, false, 1100000, 21);
}

Item PartStoredItem() {
    return Make("locked-stored.txt", 0, true, 100000, 22);
}

}  // namespace accessfixtures
