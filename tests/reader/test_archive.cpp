// The record walk and the entry list: what Open lists, and what it leaves behind when an
// archive is damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extract_fixture.h"
#include "mkalz.h"
#include "torvex.h"

namespace {

using extractfixture::CheckReports;
using extractfixture::TempDir;
using mkalz::Bytes;

// Four signature bytes and four more. The expected data positions below start from this value,
// since those archives open with one such header.
constexpr std::uint64_t ARCHIVE_HEADER_SIZE = 8;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// With the default width of 4, a local header takes 19 fixed bytes plus 8 for the two sizes, then
// the name; the position sums below rely on this.
mkalz::Entry MakeEntry(const std::string& name, const std::string& content, std::uint8_t method,
                       int sizeWidth = 4) {
    mkalz::Entry entry;
    entry.name = name;
    entry.content = Text(content);
    entry.method = method;
    entry.sizeWidth = sizeWidth;
    return entry;
}

// What Open did with one archive: its result, the error, the check reports, the reader.
struct Opened {
    int result;
    std::string output;
    // Held by pointer, so returning or moving the struct leaves the reader and its records at the
    // same address.
    std::unique_ptr<CTorvex> reader;
};

// Each call in one folder writes to the same file name, so a test that keeps an earlier reader
// should compare what that reader already holds in memory, not read its data again. A negative
// allocation limit means no limit.
Opened OpenBytes(const TempDir& dir, const Bytes& archive,
                 const std::vector<std::size_t>& volumeCounts = {}, int allocations = -1) {
    const std::string first = dir.File("walk.alz");
    if (volumeCounts.empty()) {
        mkalz::WriteFile(first, archive);
    } else {
        mkalz::WriteVolumes(first, mkalz::SplitVolumes(archive, volumeCounts));
    }
    Opened opened{0, "", std::make_unique<CTorvex>()};
    // The limit has to be set before Open, because Open makes the allocations it counts.
    opened.reader->FailAllocationsAfterForTest(allocations);
    // The capture spans Open alone, so output holds the check reports of the walk and nothing
    // printed by the test.
    testing::internal::CaptureStdout();
    opened.result = opened.reader->Open(first.c_str());
    opened.output = testing::internal::GetCapturedStdout();
    return opened;
}

std::vector<std::string> Names(const CTorvex& reader) {
    std::vector<std::string> names;
    for (const EntryRecord& entry : reader.entries) {
        // A std::string cannot be built from a null pointer, and a record's name is null after
        // Close, so a marker stands in for it.
        names.push_back(entry.name != nullptr ? entry.name : "<null>");
    }
    return names;
}

void ExpectSameRecords(const CTorvex& actual, const CTorvex& expected) {
    // A count mismatch leaves this helper before the loop could index past the shorter list.
    ASSERT_EQ(actual.entries.count, expected.entries.count);
    for (int i = 0; i < expected.entries.count; ++i) {
        SCOPED_TRACE(i);
        const EntryRecord& a = actual.entries.items[i];
        const EntryRecord& e = expected.entries.items[i];
        EXPECT_EQ(a.nameLength, e.nameLength);
        EXPECT_EQ(a.attributes, e.attributes);
        EXPECT_EQ(a.dosDateTime, e.dosDateTime);
        EXPECT_EQ(a.flags, e.flags);
        EXPECT_EQ(a.byteAfterFlags, e.byteAfterFlags);
        EXPECT_EQ(a.method, e.method);
        EXPECT_EQ(a.byteAfterMethod, e.byteAfterMethod);
        EXPECT_EQ(a.crc, e.crc);
        EXPECT_EQ(a.compressedSize, e.compressedSize);
        EXPECT_EQ(a.uncompressedSize, e.uncompressedSize);
        EXPECT_STREQ(a.name, e.name);
        // Positions count through the joined data, not within one volume's file, so they must
        // agree however the archive was split.
        EXPECT_EQ(a.dataPosition, e.dataPosition);
        // Compared for unencrypted entries too, so these twelve bytes must not hold leftovers that
        // differ from one reader to the next.
        EXPECT_EQ(0, std::memcmp(a.encryptionHeader, e.encryptionHeader, 12));
    }
}

TEST(ArchiveWalk, NewReaderState) {
    CTorvex reader;
    EXPECT_EQ(reader.currentVolume, -1);
    EXPECT_EQ(reader.volumeCount, 0);
    EXPECT_EQ(reader.entries.count, 0);
    EXPECT_EQ(reader.lastError, 0);
    EXPECT_EQ(reader.currentEntry, nullptr);
    // The OR is zero only if all three keys are zero.
    EXPECT_EQ(reader.keys.key0 | reader.keys.key1 | reader.keys.key2, 0u);
}

// Gives the first entry a distinct value in each header field, so a field read from the wrong
// offset shows up, then checks that the second entry is found right behind the first one's data.
TEST(ArchiveWalk, ListsEntriesInArchiveOrder) {
    TempDir dir;
    mkalz::Entry first = MakeEntry("first.txt", "hello, world", 0);
    first.attributes = 0x21;
    first.dosDateTime = 0x12345678u;
    first.extraFlagBits = 0x06;
    first.byteAfterFlags = 0x77;
    first.byteAfterMethod = 0x99;
    const mkalz::Entry second = MakeEntry("second.bin", std::string(500, 'z'), 2);
    const Bytes archive = mkalz::MakeArchive({first, second});

    Opened opened = OpenBytes(dir, archive);
    ASSERT_EQ(opened.result, 1);
    const CTorvex& reader = *opened.reader;
    EXPECT_EQ(reader.AtEnd(), 1);
    EXPECT_EQ(opened.output, "");
    ASSERT_EQ(reader.entries.count, 2);

    const EntryRecord& a = reader.entries.items[0];
    EXPECT_STREQ(a.name, "first.txt");
    EXPECT_EQ(a.nameLength, 9);
    EXPECT_EQ(a.attributes, 0x21);
    EXPECT_EQ(a.dosDateTime, 0x12345678u);
    // The writer merges the size width and the extra bits: (4 << 4) | 0x06 = 0x46.
    EXPECT_EQ(a.flags, 0x46);
    EXPECT_EQ(a.byteAfterFlags, 0x77);
    EXPECT_EQ(a.method, 0);
    EXPECT_EQ(a.byteAfterMethod, 0x99);
    EXPECT_EQ(a.crc, mkalz::Crc32(first.content));
    EXPECT_EQ(a.compressedSize, 12u);
    EXPECT_EQ(a.uncompressedSize, 12u);
    // 8 + 19 + 8 + 9 = 44: archive header, fixed part, two 4-byte sizes, name.
    EXPECT_EQ(a.dataPosition, ARCHIVE_HEADER_SIZE + 19 + 8 + 9);

    const EntryRecord& b = reader.entries.items[1];
    const Bytes deflated = mkalz::Compress(2, second.content);
    EXPECT_STREQ(b.name, "second.bin");
    EXPECT_EQ(b.method, 2);
    EXPECT_EQ(b.compressedSize, deflated.size());
    EXPECT_EQ(b.uncompressedSize, 500u);
    // 44 + 12 bytes of data + 19 + 8 + 10 = 93. The compressed size, not the uncompressed one,
    // carries the walk from one record to the next.
    EXPECT_EQ(b.dataPosition, a.dataPosition + 12 + 19 + 8 + 10);
    // Ties the position to the archive itself: the bytes found there must be the deflated stream,
    // which a matching sum alone would not prove.
    EXPECT_EQ(Bytes(archive.begin() + static_cast<std::ptrdiff_t>(b.dataPosition),
                    archive.begin() + static_cast<std::ptrdiff_t>(b.dataPosition) +
                        static_cast<std::ptrdiff_t>(deflated.size())),
              deflated);
}

// W bytes per size field, zero-extended; with W = 0 method, CRC and sizes are absent.
TEST(ArchiveWalk, SizeWidths) {
    for (int width = 0; width <= 8; ++width) {
        SCOPED_TRACE(width);
        TempDir dir;
        mkalz::Entry entry = MakeEntry("n.txt", "", 0, width);
        // The raw bytes take the place of encoded content, and their number must match the
        // declared compressed size or the walk would miss the next record. Width 0 has no field to
        // declare a size in, so it gets no data.
        entry.rawData = width == 0 ? Bytes() : Bytes(3, 0x41);
        entry.compressedSize = width == 0 ? 0 : 3;
        // Eight different bytes show which ones survive a narrow field: width 2 keeps 0x0708,
        // width 3 keeps 0x060708.
        entry.uncompressedSize = 0x0102030405060708ull;
        entry.crc = 0xCAFEBABEu;
        Opened opened = OpenBytes(dir, mkalz::MakeArchive({entry, MakeEntry("next", "x", 0)}));
        ASSERT_EQ(opened.result, 1);
        ASSERT_EQ(opened.reader->entries.count, 2);
        const EntryRecord& e = opened.reader->entries.items[0];
        // Without sizes the header stops after 13 bytes, as the method, its following byte and the
        // CRC (6 bytes) are left out. Width 3 gives 19 + 6 = 25, so the data starts at 8 + 25 + 5
        // = 38.
        const std::uint64_t nameOffset = width == 0 ? 13 : 19 + 2 * width;
        EXPECT_EQ(e.dataPosition, ARCHIVE_HEADER_SIZE + nameOffset + 5);
        EXPECT_EQ(e.compressedSize, width == 0 ? 0u : 3u);
        // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 0
        // gives (1 << 0) - 1 = 0, so the expected size is zero.
        const std::uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        EXPECT_EQ(e.uncompressedSize, 0x0102030405060708ull & mask);
        EXPECT_EQ(e.crc, width == 0 ? 0u : 0xCAFEBABEu);
        // The second name is right only if the walk skipped exactly the first entry's header and
        // data.
        EXPECT_STREQ(opened.reader->entries.items[1].name, "next");
    }
}

// A 300-byte name is read whole; the host's form keeps its first 255 characters.
TEST(ArchiveWalk, LongNameIsCut) {
    TempDir dir;
    std::string name(300, 'n');
    // A repeating alphabet instead of one letter, so a name that is shifted or joined wrongly
    // differs from the expected text.
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char>('a' + i % 26);
    Opened opened = OpenBytes(dir, mkalz::MakeArchive({MakeEntry(name, "data", 0)}));
    ASSERT_EQ(opened.result, 1);
    const EntryRecord& e = opened.reader->entries.items[0];
    EXPECT_EQ(e.nameLength, 255);
    EXPECT_EQ(std::string(e.name), name.substr(0, 255));
    EXPECT_EQ(std::string(WholeName(e)), name);  // for tools, beside the host's form
    // The position follows the stored length of 300, not the cut one: 8 + 19 + 8 + 300 = 335.
    // Using 255 would place it inside the name.
    EXPECT_EQ(e.dataPosition, ARCHIVE_HEADER_SIZE + 19 + 8 + 300);
    // Exactly 255 characters still fit, so no separate whole name is kept and WholeName has to
    // return the same text as the ordinary one.
    Opened shortName = OpenBytes(dir, mkalz::MakeArchive({MakeEntry(name.substr(0, 255), "", 0)}));
    EXPECT_EQ(shortName.reader->entries.items[0].wholeName, nullptr);
    EXPECT_EQ(std::string(WholeName(shortName.reader->entries.items[0])), name.substr(0, 255));
}

// An encrypted entry has 12 extra bytes between its name and its data. The reader copies them into
// the record and puts the data position behind them, here 45 + 12 = 57.
TEST(ArchiveWalk, EncryptionHeaderIsKept) {
    TempDir dir;
    mkalz::Entry entry = MakeEntry("secret.txt", "attack at dawn", 0);
    entry.password = "pw";
    const Bytes archive = mkalz::MakeArchive({entry});
    Opened opened = OpenBytes(dir, archive);
    ASSERT_EQ(opened.result, 1);
    const EntryRecord& e = opened.reader->entries.items[0];
    const std::size_t headerAt = ARCHIVE_HEADER_SIZE + 19 + 8 + 10;
    EXPECT_EQ(e.flags & 1, 1);
    EXPECT_EQ(e.dataPosition, headerAt + 12);
    EXPECT_EQ(0, std::memcmp(e.encryptionHeader, archive.data() + headerAt, 12));
    // The compressed size covers the 14 bytes of content without the 12-byte header, so the walk
    // must step over both parts to reach the next record.
    EXPECT_EQ(e.compressedSize, 14u);
}

// Names are the stored bytes; nothing is converted.
TEST(ArchiveWalk, NamesStayAsStored) {
    TempDir dir;
    const std::string cp949 = "\xC7\xD1\xB1\xDB/\xB9\xAE\xBC\xAD.txt";
    Opened opened = OpenBytes(dir, mkalz::MakeArchive({MakeEntry(cp949, "x", 0)}));
    ASSERT_EQ(opened.result, 1);
    EXPECT_EQ(std::string(opened.reader->entries.items[0].name), cp949);
}

// Any order and number of records is fine, as long as each signature is known.
TEST(ArchiveWalk, RecordsInAnyOrder) {
    TempDir dir;
    mkalz::Writer writer;
    // An end record does not stop the walk: both entries stand behind one and are still listed.
    // Repeated archive headers are accepted as well, and the last record need not be an end
    // record.
    writer.Central().End().Local(MakeEntry("a", "1", 0)).ArchiveHeader().End();
    writer.Local(MakeEntry("b", "22", 2)).ArchiveHeader().Central();
    Opened opened = OpenBytes(dir, writer.Data());
    EXPECT_EQ(opened.result, 1);
    EXPECT_EQ(Names(*opened.reader), (std::vector<std::string>{"a", "b"}));
}

// The same archive over volumes split at every byte, and in tiny pieces, lists the same
// records: headers and data straddle the boundaries in every possible place.
TEST(ArchiveWalk, MultiVolumeListsTheSameRecords) {
    TempDir dir;
    mkalz::Entry encrypted = MakeEntry("locked.txt", "some secret text", 2);
    encrypted.password = "pass";
    // The entries vary what can straddle a boundary: a header without sizes, 1-byte and 8-byte
    // size fields, and an encryption header.
    const Bytes archive =
        mkalz::MakeArchive({MakeEntry("dir/", "", 0, 0), MakeEntry("one.txt", "stored bytes", 0, 1),
                            encrypted, MakeEntry("three.txt", std::string(100, 'q'), 2, 8)});
    Opened single = OpenBytes(dir, archive);
    ASSERT_EQ(single.result, 1);
    ASSERT_EQ(single.reader->entries.count, 4);

    // Cuts run from 1 to size - 1, so both volumes hold at least one byte and the count is 2 each
    // time.
    for (std::size_t cut = 1; cut < archive.size(); ++cut) {
        SCOPED_TRACE(cut);
        Opened split = OpenBytes(dir, archive, {cut});
        ASSERT_EQ(split.result, 1);
        ASSERT_EQ(split.reader->volumeCount, 2);
        ExpectSameRecords(*split.reader, *single.reader);
    }
    // Three data bytes are fewer than a 4-byte signature, so each signature spans at least two
    // volumes, and longer fields may need several volume changes within one read.
    Opened pieces = OpenBytes(dir, archive, std::vector<std::size_t>(archive.size() / 3, 3));
    ASSERT_EQ(pieces.result, 1);
    EXPECT_GT(pieces.reader->volumeCount, 50);
    ExpectSameRecords(*pieces.reader, *single.reader);
}

// How Open ends on short or damaged archives.
TEST(ArchiveWalk, DamagedArchives) {
    struct Case {
        const char* what;
        Bytes archive;
        int result;
        int error;
        std::vector<std::string> names;
        int reports;
    };
    // Spelled as a byte list because it contains zeros; a literal passed through Text would end at
    // the first one. The header here stays reusable, as cat takes its first argument by value.
    const Bytes header = {'A', 'L', 'Z', 0x01, 0, 0, 0, 0};
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto local = [](const mkalz::Entry& entry) { return mkalz::Writer().Local(entry).Data(); };

    mkalz::Entry negative = MakeEntry("neg", "abc", 0);
    // Overrides the length written to the header while the name's bytes stay. The result is error
    // 9, the code a failed name allocation gives too.
    negative.nameLength = -1;
    // Its data would read as a record if the walk went on inside it.
    mkalz::Entry pastEnd = MakeEntry("past", "", 0);
    // The inner record takes 19 + 8 + 5 = 32 bytes, while the outer entry claims 132. Expecting
    // the single name "past" proves that the inner one was not read as a record; the outer entry
    // is listed although its data is short.
    pastEnd.rawData = local(MakeEntry("inner", "", 0));
    pastEnd.compressedSize = pastEnd.rawData->size() + 100;
    mkalz::Entry overflow = MakeEntry("wrap", "", 0, 8);
    // The data starts at 8 + 19 + 16 + 4 = 47. Added in 64 bits, 47 + (2^64 - 1) wraps to 46, a
    // position inside the archive, so the range has to be refused rather than followed.
    overflow.compressedSize = ~0ull;
    mkalz::Entry endsAtData = MakeEntry("short", "", 0);
    // Claims five bytes where the archive ends right after the name, so the data start itself
    // coincides with the end.
    endsAtData.compressedSize = 5;
    const Bytes cutInName = local(MakeEntry("cutname", "abcdef", 0));
    // Drops the 6 data bytes and the last 4 of the name, leaving "cut" of "cutname". The entry is
    // listed with the part that was read; the walk then ends with 4 behind an archive header and
    // with 5 without one.
    const Bytes cutName = Bytes(cutInName.begin(), cutInName.end() - 6 - 4);
    // No data is claimed here, so losing the last two letters of the name leaves nothing further
    // to skip, and Open still succeeds with "ze".
    const Bytes emptyCut = local(MakeEntry("zero", "", 0));

    const std::vector<Case> cases = {
        {"empty file", {}, 1, 0, {}, 0},
        {"three bytes", Text("ALZ"), 1, 0, {}, 0},
        {"unknown signature first", Text("PK\x03\x04rest"), 0, 4, {}, 1},
        {"unknown signature later", cat(header, Text("XLZ\x01....")), 0, 4, {}, 1},
        {"unknown signature, more behind",
         cat(header, Text("XLZ\x01................")),
         0,
         4,
         {},
         1},
        {"cut in a signature", cat(header, Text("BL")), 1, 0, {}, 0},
        {"archive header body cut", Text("ALZ\x01\x01\x02"), 0, 7, {}, 1},
        {"local fixed part cut",
         cat(header, Bytes{'B', 'L', 'Z', 0x01, 0x03, 0x00, 0x20}),
         0,
         8,
         {},
         0},
        {"negative name length", cat(header, local(negative)), 0, 9, {}, 0},
        {"central record cut", cat(header, Text("CLZ\x01......")), 0, 11, {}, 0},
        {"end record only", Text("CLZ\x02"), 1, 0, {}, 0},
        {"data past the end", cat(header, local(pastEnd)), 0, 4, {"past"}, 1},
        {"size beyond 64 bits", cat(header, local(overflow)), 0, 4, {"wrap"}, 1},
        {"header ends where data should start", cat(header, local(endsAtData)), 0, 4, {"short"}, 1},
        {"cut in a name, after a header", cat(header, cutName), 0, 4, {"cut"}, 2},
        {"cut in a name, no header", cutName, 0, 5, {"cut"}, 2},
        {"cut in a name of an entry without data",
         Bytes(emptyCut.begin(), emptyCut.end() - 2),
         1,
         0,
         {"ze"},
         0},
    };
    // Every other failure here comes from data that ends before its record or its entry's
    // data does, or from a record in the last 16 bytes, where a volume that is not the last
    // keeps its trailing bytes: tools blame a missing volume for those.
    const std::set<std::string> failNotForTheEnd = {"unknown signature, more behind",
                                                    "negative name length"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Opened opened = OpenBytes(dir, c.archive);
        EXPECT_EQ(opened.result, c.result);
        // A successful Open must report false, even for a file cut inside a signature. Among the
        // failures, an unknown signature followed by 4 bytes starts 8 from the end and counts as
        // early end; followed by 16 it starts 20 from the end and does not.
        EXPECT_EQ(opened.reader->DataEndedEarly(),
                  c.result == 0 && failNotForTheEnd.count(c.what) == 0);
        EXPECT_EQ(opened.reader->lastError, c.error);
        EXPECT_EQ(Names(*opened.reader), c.names);
        EXPECT_EQ(CheckReports(opened.output), c.reports) << opened.output;
        // The volume set stays open whatever the walk met.
        EXPECT_EQ(opened.reader->volumeCount, 1);
    }
}

// A width above 8 cannot fit a 64-bit size: the header is refused and nothing is listed.
TEST(ArchiveWalk, SizeWidthAboveEightIsCorrupt) {
    // The width is a four-bit field, so 9 to 15 are all the values left above 8. The valid entry
    // in front checks that a refused header does not discard what was listed before it.
    for (int width = 9; width <= 15; ++width) {
        SCOPED_TRACE(width);
        TempDir dir;
        Opened opened = OpenBytes(
            dir, mkalz::MakeArchive({MakeEntry("ok", "1", 0), MakeEntry("wide", "22", 0, width)}));
        EXPECT_EQ(opened.result, 0);
        EXPECT_EQ(opened.reader->lastError, 4);
        EXPECT_EQ(Names(*opened.reader), std::vector<std::string>{"ok"});
    }
}

// The check report names the source file by its base name only.
TEST(ArchiveWalk, CheckReportShowsBaseName) {
    TempDir dir;
    Opened opened = OpenBytes(dir, Text("NOPE"));
    ASSERT_EQ(opened.result, 0);
    const std::string& out = opened.output;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the line number after it is left open.
    EXPECT_EQ(out.rfind("torvex assert at file:torvex_archive.cpp line:", 0), 0u) << out;
    EXPECT_EQ(out.find('/'), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

// Cut at every byte: never a crash, and what is listed is a prefix of the whole list, each
// name a prefix of the true one with zeros behind it.
TEST(ArchiveWalk, CutAtEveryByte) {
    const Bytes archive = mkalz::ExampleArchive();
    TempDir dir;
    Opened whole = OpenBytes(dir, archive);
    ASSERT_EQ(whole.result, 1);
    const std::vector<std::string> all = Names(*whole.reader);
    for (std::size_t size = 0; size < archive.size(); ++size) {
        SCOPED_TRACE(size);
        // A cut between records or inside a signature can still open successfully, so the loop
        // sets no expected result and checks what has to hold in either case.
        Opened opened = OpenBytes(dir, Bytes(archive.begin(), archive.begin() + size));
        const CTorvex& reader = *opened.reader;
        ASSERT_LE(reader.entries.count, static_cast<int>(all.size()));
        for (int i = 0; i < reader.entries.count; ++i) {
            const EntryRecord& e = reader.entries.items[i];
            EXPECT_EQ(all[i].rfind(e.name, 0), 0u) << e.name;
            // The record keeps the declared length even if fewer bytes were read. For the 15-byte
            // "docs/readme.txt" cut after 5, indexes 5 to 15 must be zero, which includes the
            // terminator at 15.
            for (int k = static_cast<int>(std::strlen(e.name)); k <= e.nameLength; ++k) {
                EXPECT_EQ(e.name[k], '\0');
            }
        }
        if (opened.result == 0) {
            // As in the damaged cases, 7 is a cut archive header, 8 a cut fixed part and 11 a cut
            // central record; 4 covers a walk that cannot go on past an entry.
            EXPECT_TRUE(reader.lastError == 4 || reader.lastError == 7 || reader.lastError == 8 ||
                        reader.lastError == 11)
                << reader.lastError;
        }
    }
}

// When the list cannot grow, Open stops with 16 and keeps what it had; a name that cannot be
// allocated is 9. Allocations run: name 1, list 1, name 2, list 2, name 3, list 4, name 4, ...
TEST(ArchiveWalk, AllocationFailures) {
    struct Case {
        int allowed;
        int error;
        int listed;
    };
    // With 3 allowed, name 1, list 1 and name 2 succeed and growing the list to 2 fails: error 16,
    // one entry kept. With 6, the list already has room for 4, so the next request is name 4:
    // error 9, three kept. The last row has no limit and lists all five.
    const Case cases[] = {{0, 9, 0},  {1, 16, 0}, {2, 9, 1}, {3, 16, 1},
                          {5, 16, 2}, {6, 9, 3},  {-1, 0, 5}};
    const Bytes archive = mkalz::ExampleArchive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed);
        TempDir dir;
        Opened opened = OpenBytes(dir, archive, {}, c.allowed);
        EXPECT_EQ(opened.result, c.error == 0 ? 1 : 0);
        EXPECT_EQ(opened.reader->lastError, c.error);
        EXPECT_EQ(opened.reader->entries.count, c.listed);
    }
}

// A missing file gives error 2 and must leave no entries and no open volumes behind.
TEST(ArchiveWalk, OpenFailsWithoutFile) {
    TempDir dir;
    CTorvex reader;
    EXPECT_EQ(reader.Open(dir.File("none.alz").c_str()), 0);
    EXPECT_EQ(reader.lastError, 2);
    EXPECT_EQ(reader.entries.count, 0);
    EXPECT_EQ(reader.volumeCount, 0);
}

// Close drops the selection and the volumes and releases the names, but the record count stays.
// Code that walks the list afterwards must expect null names.
TEST(ArchiveWalk, SelectAndClose) {
    TempDir dir;
    Opened opened = OpenBytes(dir, mkalz::ExampleArchive());
    CTorvex& reader = *opened.reader;
    ASSERT_EQ(opened.result, 1);
    reader.SelectEntry(&reader.entries.items[2]);
    EXPECT_EQ(reader.currentEntry, &reader.entries.items[2]);
    reader.Close();
    EXPECT_EQ(reader.currentEntry, nullptr);
    EXPECT_EQ(reader.volumeCount, 0);
    EXPECT_EQ(reader.currentVolume, -1);
    EXPECT_EQ(reader.entries.count, 5);
    for (const EntryRecord& e : reader.entries)
        EXPECT_EQ(e.name, nullptr);
}

// The example shipped in the repository is what `mkalz example` writes today.
TEST(ArchiveWalk, ShippedExampleIsCurrent) {
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    // The test needs this variable to find the source tree, and must stop here if it is unset,
    // since the next line builds a string from it.
    ASSERT_NE(source, nullptr);
    const std::string path = std::string(source) + "/examples/sample.alz";
    // Compares whole files, so a change in the writer's output shows up even if the reader would
    // list the same entries.
    EXPECT_EQ(mkalz::ReadFile(path), mkalz::ExampleArchive())
        << "regenerate with: mkalz example examples/sample.alz";
    CTorvex reader;
    ASSERT_EQ(reader.Open(path.c_str()), 1);
    EXPECT_EQ(Names(reader),
              (std::vector<std::string>{"docs/", "docs/readme.txt", "docs/deflated.txt",
                                        "docs/sorted.txt", "\xC7\xD1\xB1\xDB.txt"}));
    // 0x10 is the DOS directory attribute, matching the trailing slash of "docs/".
    EXPECT_EQ(reader.entries.items[0].attributes, 0x10);
}

}  // namespace
