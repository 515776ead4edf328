// WriteAccessFixtures, with mkalz (Linux builds only).
#include <zlib.h>

#include <stdexcept>

#include "access_fixtures.h"
#include "mkalz.h"

namespace accessfixtures {

namespace {

// Deflate as zlib makes it with the smallest memory level: a block every 128 symbols, so an
// entry of little more than 1 MiB already has block boundaries past its first checkpoint
// (mkalz's own level would give this text one block).
Bytes SmallBlockDeflate(const Bytes& content) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = const_cast<Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

mkalz::Entry ToEntry(const Item& item) {
    mkalz::Entry entry;
    entry.name = item.name;
    entry.content = item.content;
    entry.method = item.method;
    if (item.locked) entry.password = PASSWORD;
    if (item.method == 2) entry.rawData = SmallBlockDeflate(item.content);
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
