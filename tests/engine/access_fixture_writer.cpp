// WriteAccessFixtures, with mkalz (Linux builds only).
#include "access_fixtures.h"
#include "mkalz.h"

namespace accessfixtures {

namespace {

mkalz::Entry ToEntry(const Item& item) {
    mkalz::Entry entry;
    entry.name = item.name;
    entry.content = item.content;
    entry.method = item.method;
    if (item.locked) entry.password = PASSWORD;
    // A block every 128 symbols, so that an entry of little more than 1 MiB already has block
    // boundaries past its first checkpoint (mkalz's own level would give this text one block).
    if (item.method == 2) entry.rawData = mkalz::Deflate(item.content, 1);
    const std::uint64_t size = item.content.size();
    switch (DamageOf(item)) {
        case Damage::NONE:
            break;
        case Damage::CRC:
            entry.crc = mkalz::Crc32(item.content) ^ 0x00800000u;
            break;
        case Damage::SIZE_LARGER:
            entry.uncompressedSize = size + 1000;
            break;
        case Damage::SIZE_SMALLER:
            entry.uncompressedSize = size - 1000;
            break;
        case Damage::DATA_CUT: {
            const Bytes whole = mkalz::Compress(item.method, item.content);
            entry.rawData = Bytes(whole.begin(), whole.end() - 2000);
            break;
        }
    }
    return entry;
}

mkalz::Bytes Archive(const std::vector<Item>& items) {
    std::vector<mkalz::Entry> entries;
    for (const Item& item : items)
        entries.push_back(ToEntry(item));
    return mkalz::MakeArchive(entries);
}

// The first of two volumes, split 70% into the entry's data; the second is not written.
std::string WritePart(const std::string& folder, const char* name, const Item& item) {
    const mkalz::Bytes data = Archive({item});
    const std::vector<mkalz::Bytes> volumes = mkalz::SplitVolumes(data, {data.size() * 7 / 10});
    const std::string path = folder + "/" + name;
    mkalz::WriteFile(path, volumes[0]);
    return path;
}

}  // namespace

std::vector<std::string> WriteAccessFixtures(const std::string& folder) {
    const std::string access = folder + "/access.alz";
    const std::string damage = folder + "/damage.alz";
    mkalz::WriteFile(access, Archive(SoundItems()));
    mkalz::WriteFile(damage, Archive(DamagedItems()));
    return {access, damage, WritePart(folder, PART_SORTED, PartSortedItem()),
            WritePart(folder, PART_STORED, PartStoredItem())};
}

}  // namespace accessfixtures
