/*
 * Builds the end-to-end archives in memory and writes them to disk. Entries made from short texts
 * go through mkalz to become archive bytes, and WriteHostFixtures saves the mixed archive both
 * whole and split. Names, sizes and order here must stay in step with the listings in
 * host_expected.h.
 */
#include "host_fixtures.h"

namespace {

using mkalz::Bytes;
using mkalz::Entry;

const char KOREAN_NAME_CP949[] = "\xC7\xD1\xB1\xDB.txt";
const char KOREAN_DIR_CP949[] = "\xC6\xFA\xB4\xF5/";

Entry File(const std::string& name, const std::string& text, std::uint8_t method) {
    return mkalz::TextEntry(name, text, method);
}

}  // namespace

std::string RepeatedText(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

std::vector<Entry> MixedEntries() {
    Entry directory;
    directory.name = KOREAN_DIR_CP949;
    directory.attributes = 0x10;
    directory.sizeWidth = 0;
    return {
        directory,
        File(std::string(KOREAN_DIR_CP949) + "a-rather-long-stored-name.txt", "stored\n", 0),
        File("sorted.txt", RepeatedText("banana bandana ", 300), 1),
        File("deflated.txt", RepeatedText("the quick brown fox ", 200), 2),
        File(KOREAN_NAME_CP949, "Korean\n", 2),
    };
}

Bytes DamagedArchive() {
    mkalz::Writer writer;
    writer.ArchiveHeader()
        .Local(File("one", "1", 0))
        .Local(File("two", "2", 0))
        .Raw({'J', 'U', 'N', 'K', 0, 0, 0, 0});
    return writer.Data();
}

Bytes CrcFailureArchive() {
    Entry bad = File("bad.txt", "will not match", 2);
    // Set after the entry is built, so it replaces the CRC while the text stays intact.
    bad.crc = 0xDEADBEEFu;
    return mkalz::MakeArchive({bad, File("ok", "ok", 0)});
}

std::vector<std::string> WriteHostFixtures(const std::string& folder) {
    const Bytes mixed = mkalz::MakeArchive(MixedEntries());
    mkalz::WriteFile(folder + "/mixed.alz", mixed);
    // Two cuts of a third each leave the rest, with any rounding remainder, to the last volume.
    std::vector<std::string> names = mkalz::WriteVolumes(
        folder + "/set.alz", mkalz::SplitVolumes(mixed, {mixed.size() / 3, mixed.size() / 3}));
    mkalz::WriteFile(folder + "/damaged.alz", DamagedArchive());
    mkalz::WriteFile(folder + "/crc.alz", CrcFailureArchive());
    // Puts the whole archive ahead of the volume names already collected.
    names.insert(names.begin(), folder + "/mixed.alz");
    names.push_back(folder + "/damaged.alz");
    names.push_back(folder + "/crc.alz");
    return names;
}
