// The archives of the random-access tests. The Linux builds write them afresh with mkalz; the
// Windows build, which has no mkalz, reads the copies checked in under fixtures/ (written by
// make_access_fixtures). Everything about them the tests need to know is here, so both read
// the same facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace accessfixtures {

using Bytes = std::vector<std::uint8_t>;

constexpr const char PASSWORD[] = "pw";

// Text of 1 KiB lines, each numbered and otherwise one of a few fixed random lines: it
// compresses to little (the fixtures are checked in), yet a read at a wrong offset that covers
// a line's number shows.
Bytes Lines(std::size_t size, std::uint32_t seed);

// What an entry of a fixture holds, and how it was made.
struct Item {
    std::string name;
    std::uint8_t method;
    bool locked;
    Bytes content;  // what sequential extraction gives when the entry is sound
};

// access.alz: stored, deflate and block-sorting, each plain and encrypted, and an empty file.
// The stored entries cross a cipher key step, the deflate ones a checkpoint, the
// block-sorting ones a block boundary.
std::vector<Item> SoundItems();

// damage.alz: entries that decode but fail their CRC or their recorded size, and one whose
// data ends inside its last block.
std::vector<Item> DamagedItems();

// part-sorted.alz and part-stored.alz: the first volume of two, the second missing, with one
// entry whose data runs into the missing volume.
constexpr const char PART_SORTED[] = "part-sorted.alz";
constexpr const char PART_STORED[] = "part-stored.alz";
Item PartSortedItem();
Item PartStoredItem();

// The damage an item of DamagedItems() was given.
enum class Damage { NONE, CRC, SIZE_LARGER, SIZE_SMALLER, DATA_CUT };
Damage DamageOf(const Item& item);

// Writes access.alz, damage.alz and the two part sets into folder; returns the file names.
// Linux only (access_fixture_writer.cpp, with mkalz).
std::vector<std::string> WriteAccessFixtures(const std::string& folder);

}  // namespace accessfixtures
