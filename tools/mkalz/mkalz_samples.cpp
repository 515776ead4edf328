// The archives mkalz writes by name: the example shipped with the project and the many-entry
// archive of the listing benchmark. Both are deterministic, so regenerating the example gives
// the same bytes and a test can tell when the checked-in copy has gone stale.
#include <cstdio>
#include <string>

#include "mkalz.h"

namespace mkalz {
namespace {

constexpr std::uint8_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint8_t ATTRIBUTE_ARCHIVE = 0x20;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return Text(text);
}

}  // namespace

Entry TextEntry(const std::string& name, const std::string& text, std::uint8_t method) {
    Entry entry;
    entry.name = name;
    entry.content = Text(text);
    entry.method = method;
    return entry;
}

Bytes ExampleArchive() {
    std::vector<Entry> entries(5);

    entries[0].name = "docs/";
    entries[0].sizeWidth = 0;
    entries[0].attributes = ATTRIBUTE_DIRECTORY;

    entries[1].name = "docs/readme.txt";
    entries[1].content =
        Text("Quillmark example archive.\nEvery entry here is read back by the tests.\n");
    entries[1].method = 0;
    entries[1].sizeWidth = 1;

    entries[2].name = "docs/deflated.txt";
    entries[2].content = Repeated("The quick brown fox jumps over the lazy dog.\n", 40);
    entries[2].method = 2;
    entries[2].sizeWidth = 2;

    entries[3].name = "docs/sorted.txt";
    entries[3].content =
        Repeated("Block sorting groups like contexts together; banana bandana.\n", 60);
    entries[3].method = 1;
    entries[3].sizeWidth = 4;

    // "한글.txt" in CP949: names are stored as the archiver's code page had them.
    entries[4].name = "\xC7\xD1\xB1\xDB.txt";
    entries[4].content = Text("Korean file name, CP949 bytes C7 D1 B1 DB.\n");
    entries[4].method = 2;
    entries[4].sizeWidth = 8;
    entries[4].dosDateTime = 0x5A8C0000u;

    for (Entry& entry : entries) {
        if (entry.attributes != ATTRIBUTE_DIRECTORY) entry.attributes = ATTRIBUTE_ARCHIVE;
    }
    return MakeArchive(entries);
}

Bytes ManyEntriesArchive(int count) {
    Writer writer;
    writer.ArchiveHeader();
    Entry entry;
    entry.method = 0;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dir%03d/file%06d.txt", i / 1000, i);
        entry.name = name;
        entry.content = Bytes(static_cast<std::size_t>(i % 64), static_cast<std::uint8_t>(i));
        writer.Local(entry);
    }
    for (int i = 0; i < count; ++i) {
        writer.Central();
    }
    writer.End();
    return writer.Data();
}

}  // namespace mkalz
