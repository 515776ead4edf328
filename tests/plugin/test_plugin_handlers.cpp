// The five handlers over real archives written by mkalz, driven through the fake host in the
// host's calling order: what open accepts, how the cursor moves, what next-entry writes into
// a record the host reuses, and what extract answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "mkalz.h"
#include "platform_time.h"
#include "plugin_api.h"
#include "plugin_archive.h"

namespace {

using mkalz::Bytes;
using mkalz::Entry;

// The case table further down shows the method numbers: 0 is stored, 1 block-sorting and 2
// deflate.
Entry File(const std::string& name, const std::string& text, std::uint8_t method = 0) {
    return mkalz::TextEntry(name, text, method);
}

// The attribute 0x10 is the directory bit that next-entry must carry into the host's record. An
// entry made this way is listed with a fileSize of 0.
Entry Directory(const std::string& name) {
    Entry entry;
    entry.name = name;
    entry.attributes = 0x10;
    entry.sizeWidth = 0;
    return entry;
}

// Holds one open archive at a time in context_, and a temporary folder of its own for the archives
// a test writes.
class PluginHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeHost.Reset();
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quill-handlers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Closing is harmless when the test has closed the archive already or never opened one, as
        // close accepts an empty context.
        AlzClose(&fakeHost.record, &context_);
        for (const std::string& path : written_)
            unlink(path.c_str());
        // rmdir removes only an empty folder, so the recorded files have to go first. A file
        // created other than through Write would keep the folder alive.
        rmdir(dir_.c_str());
    }

    std::string Write(const Bytes& archive) {
        // The count of files written so far makes each name new: a0.alz, then a1.alz. A later
        // archive in the same test never overwrites an earlier one.
        const std::string path = dir_ + "/a" + std::to_string(written_.size()) + ".alz";
        mkalz::WriteFile(path, archive);
        written_.push_back(path);
        return path;
    }

    // Opens through the ANSI handler; the result of the open.
    std::int32_t Open(const Bytes& archive) {
        // The path is a temporary that lives until the handler returns. A test that opens more
        // than once closes or clears context_ in between.
        return AlzOpenA(&fakeHost.record, &context_, Write(archive).c_str());
    }

    // The skip is what advances the cursor; without it the loop would get the first entry forever.
    // The 0 that ends the loop also rewinds the cursor, so a second call would list the same names
    // again.
    std::vector<std::string> ListA() {
        std::vector<std::string> names;
        HostEntryInfo<char> info{};
        while (AlzNextEntryA(&fakeHost.record, &context_, &info) == 1) {
            names.push_back(info.fileName);
            AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, nullptr, 0);
        }
        return names;
    }

    ArchiveContext context_{nullptr, nullptr};
    std::string dir_;
    std::vector<std::string> written_;
};

TEST_F(PluginHandlers, OpenKeepsTheEntriesReadBeforeTheRecordsBreak) {
    mkalz::Writer writer;
    writer.ArchiveHeader()
        .Local(File("one", "1"))
        .Local(File("two", "22"))
        .Local(File("three", "333"))
        .Raw({'N', 'O', 'P', 'E', 0, 0, 0, 0});
    ASSERT_EQ(Open(writer.Data()), 1);
    ASSERT_NE(context_.pluginArchive, nullptr);
    // The reader's error stays visible in the archive although the open succeeded. Three good
    // records outweigh the broken fourth.
    EXPECT_NE(context_.pluginArchive->archiveReader.lastError, ERR_NONE);
    EXPECT_EQ(ListA(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(PluginHandlers, OpenRefusesWhatYieldsNoEntry) {
    // The two inputs fail at different points: the first has a foreign signature, the second a
    // valid archive header followed at once by a broken record. Neither gives an entry before the
    // failure.
    const Bytes notAnArchive = {'P', 'K', 3, 4, 0, 0, 0, 0};
    mkalz::Writer brokenAtOnce;
    brokenAtOnce.ArchiveHeader().Raw({'N', 'O', 'P', 'E'});
    for (const Bytes& archive : {notAnArchive, brokenAtOnce.Data()}) {
        context_.pluginArchive = nullptr;
        EXPECT_EQ(Open(archive), 0);
        EXPECT_EQ(context_.pluginArchive, nullptr);
    }
}

TEST_F(PluginHandlers, AnArchiveWithoutEntriesOpensEmpty) {
    // No entries and no error is a successful open, unlike a broken first record, which also
    // yields no entries but is refused.
    ASSERT_EQ(Open(mkalz::MakeArchive({})), 1);
    HostEntryInfo<char> info{};
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 0);
    unsigned char buffer[8];
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT, buffer, sizeof buffer), 0);
    // Asking again after the end starts over, but in an empty archive the start is also the end,
    // so the answer is 0 once more.
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 0);
}

TEST_F(PluginHandlers, TheCursorMovesOnlyWithExtractAndWrapsAfterTheEnd) {
    ASSERT_EQ(Open(mkalz::MakeArchive({File("a", "aa"), File("b", "bbb")})), 1);
    HostEntryInfo<char> info{};
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_STREQ(info.fileName, "a");
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_STREQ(info.fileName, "a") << "next-entry alone does not move";

    // The array is zeroed and longer than either text, so the three bytes of "bbb" are followed by
    // a zero and can be read as a string below.
    unsigned char buffer[8] = {};
    // An unknown mode changes nothing.
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, 2, buffer, sizeof buffer), 0);
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_STREQ(info.fileName, "a");
    // Skipping moves on and answers 0.
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, buffer, sizeof buffer), 0);
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_STREQ(info.fileName, "b");
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT, buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "bbb");
    // Past the end: nothing to extract, next-entry answers 0 once and starts again.
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT, buffer, sizeof buffer), 0);
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 0);
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_STREQ(info.fileName, "a");
}

// A failed extraction is not reported as success, and the host still moves on.
TEST_F(PluginHandlers, ExtractAnswersWhetherTheEntryCameOutWhole) {
    // The data itself is sound and only the recorded checksum is wrong, so the failure shows up
    // only once the entry has been decoded.
    Entry badCrc = File("bad", "payload", 2);
    badCrc.crc = 0x12345678u;
    Entry locked = File("locked", "secret");
    locked.password = "pw";  // the reader has no password for it
    ASSERT_EQ(Open(mkalz::MakeArchive({badCrc, locked, File("good", "fine", 1)})), 1);
    HostEntryInfo<char> info{};
    // All three texts fit easily in 64 bytes, so a 0 can't be put down to a buffer that is too
    // small.
    std::vector<unsigned char> buffer(64);
    const std::int32_t expected[] = {0, 0, 1};
    for (std::int32_t result : expected) {
        // Getting the next name on each pass proves that the cursor moved past the failed entry
        // too. If it stayed, "bad" would come back and the third result would never be 1.
        ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
        SCOPED_TRACE(info.fileName);
        EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT, buffer.data(),
                             static_cast<std::uint32_t>(buffer.size())),
                  result);
    }
    // Only four bytes are compared, since the buffer is used for all three entries and may still
    // hold bytes of an earlier one behind "fine".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 4), "fine");
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 0);
}

// The host sizes its buffer by fileSize, the low half of the recorded size. When the decoded
// entry is longer (a size of 4 GiB or more, or a record that lies), the buffer holds only its
// first bytes, and the host must not be told that the entry came out whole. Nor when it is
// shorter: the host would write the rest of its buffer as the entry's.
TEST_F(PluginHandlers, ExtractAnswersZeroWhenTheEntryOverrunsTheBuffer) {
    const std::string text = "twenty-four bytes of it.";
    struct Case {
        const char* what;
        std::uint8_t method;
        std::uint64_t recordedSize;  // as the header claims it
        std::int32_t bufferSize;     // -1: fileSize, as the host takes it; -2: no buffer
        std::int32_t result;
    };
    const Case cases[] = {
        {"stored, the record lies", 0, 10, -1, 0},
        {"deflate, the record lies", 2, 10, -1, 0},
        {"block-sorting, the record lies", 1, 10, -1, 0},
        {"stored, past 4 GiB", 0, (1ull << 32) + 10, -1, 0},
        {"block-sorting, exact buffer", 1, 24, -1, 1},
        {"stored, buffer larger than the entry", 0, 24, 100, 1},
        {"stored, the record claims more", 0, 1000, -1, 0},
        {"deflate, the record claims more", 2, 25, -1, 0},
        {"block-sorting, 4 GiB more than the data", 1, (1ull << 32) + 24, -1, 0},
        {"stored, no buffer: decoded and checked only", 0, 24, -2, 1},
        {"stored, no buffer, the record lies", 0, 10, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry entry = File("e", text, c.method);
        entry.sizeWidth = 8;
        entry.uncompressedSize = c.recordedSize;
        AlzClose(&fakeHost.record, &context_);
        ASSERT_EQ(Open(mkalz::MakeArchive({entry})), 1);
        HostEntryInfo<char> info{};
        ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
        const bool noBuffer = c.bufferSize == -2;
        const std::uint32_t size = c.bufferSize == -1 ? info.fileSize
                                   : noBuffer         ? 0u
                                                      : static_cast<std::uint32_t>(c.bufferSize);
        std::vector<unsigned char> buffer(size + 1, 0xCC);
        testing::internal::CaptureStdout();
        const std::int32_t result = AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT,
                                               noBuffer ? nullptr : buffer.data(), size);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        if (noBuffer) continue;
        // The buffer holds the entry's first bytes, and nothing is written behind it.
        const std::size_t stored = std::min<std::size_t>(size, text.size());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + stored), text.substr(0, stored));
        EXPECT_EQ(buffer[size], 0xCC);
    }
}

// The host reuses one record: the directory bit and the time follow each entry, no other bit
// moves.
TEST_F(PluginHandlers, NextEntryWritesOnlyItsFieldsIntoAReusedRecord) {
    Entry badTime = File("badtime", "t");
    badTime.dosDateTime = 0x5A000000u;  // month 0
    Entry huge = File("huge", "12345");
    huge.sizeWidth = 8;
    huge.uncompressedSize = 0x100000005ull;
    ASSERT_EQ(Open(mkalz::MakeArchive({Directory("dir/"), File("dir/f", "x"), badTime, huge})), 1);

    HostEntryInfo<char> info;
    std::memset(&info, 0xEE, sizeof info);
    info.fileAttributes = 0x80000001u;
    const HostEntryInfo<char> prepared = info;

    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_EQ(info.fileAttributes, 0x80000011u);
    EXPECT_STREQ(info.fileName, "dir/");
    EXPECT_EQ(info.fileSize, 0u);
    std::uint64_t utc = 0;
    ASSERT_TRUE(PlatformDosTimeToUtc(0x5A8C, 0x6B2D, &utc));
    EXPECT_EQ(info.fileTime.low, static_cast<std::uint32_t>(utc));
    EXPECT_EQ(info.fileTime.high, static_cast<std::uint32_t>(utc >> 32));
    // Untouched: creation and access times, the size's high word, the reserved words.
    EXPECT_EQ(std::memcmp(&info.creationTime, &prepared.creationTime, 16), 0);
    EXPECT_EQ(info.fileSizeHigh, prepared.fileSizeHigh);
    EXPECT_EQ(std::memcmp(info.reserved, prepared.reserved, sizeof info.reserved), 0);
    AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, nullptr, 0);

    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_EQ(info.fileAttributes, 0x80000001u) << "a file after a directory";
    EXPECT_STREQ(info.fileName, "dir/f");
    EXPECT_EQ(info.fileSize, 1u);
    AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, nullptr, 0);

    // The record still holds the previous entry's time, which must not pass for this one's.
    ASSERT_NE(info.fileTime.low, 0u);
    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_EQ(info.fileTime.low, 0u) << "a stamp that doesn't convert gives time zero";
    EXPECT_EQ(info.fileTime.high, 0u);
    AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, nullptr, 0);

    ASSERT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 1);
    EXPECT_EQ(info.fileSize, 5u) << "the low 32 bits of 4 GiB + 5";
}

// The host's conversion need not terminate; a shorter name after a longer one must still
// arrive whole and terminated.
TEST_F(PluginHandlers, WideNamesArriveTerminated) {
    // If next-entry relied on the host for the terminator, the second name would run on into the
    // rest of the first and read "shorth-longer-name". The 0x5A fill does the same for the first
    // name, as no zero is waiting behind it.
    fakeHost.ansiToWideTerminates = false;
    ASSERT_EQ(Open(mkalz::MakeArchive({File("a-much-longer-name", "1"), File("short", "2")})), 1);
    HostEntryInfo<char16_t> info;
    std::memset(&info, 0x5A, sizeof info);
    const char16_t* expected[] = {u"a-much-longer-name", u"short"};
    for (const char16_t* name : expected) {
        ASSERT_EQ(AlzNextEntryW(&fakeHost.record, &context_, &info), 1);
        EXPECT_EQ(std::u16string(info.fileName), name);
        AlzExtract(&fakeHost.record, &context_, HOST_MODE_SKIP, nullptr, 0);
    }
}

TEST_F(PluginHandlers, WideOpenConvertsTheNameThroughTheHost) {
    const std::string path = Write(mkalz::MakeArchive({File("w", "wide")}));
    // Widening byte by byte is correct only for ASCII, which the fixture's paths are.
    const std::u16string widePath(path.begin(), path.end());
    ASSERT_EQ(AlzOpenW(&fakeHost.record, &context_, widePath.c_str()), 1);
    HostEntryInfo<char16_t> info{};
    ASSERT_EQ(AlzNextEntryW(&fakeHost.record, &context_, &info), 1);
    EXPECT_EQ(std::u16string(info.fileName), u"w");
    // The buffer has room for the four bytes of the entry and no terminator, so the string below
    // is built with an explicit length.
    char buffer[4];
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context_, HOST_MODE_EXTRACT, buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer, 4), "wide");
}

TEST_F(PluginHandlers, CloseReleasesTheArchiveOnce) {
    ASSERT_EQ(Open(mkalz::MakeArchive({File("a", "a")})), 1);
    EXPECT_EQ(AlzClose(&fakeHost.record, &context_), 1);
    // The cleared pointer is what makes the second close harmless: it finds nothing to release and
    // still answers 1. Next-entry then behaves as if no archive had ever been opened.
    EXPECT_EQ(context_.pluginArchive, nullptr);
    EXPECT_EQ(AlzClose(&fakeHost.record, &context_), 1);
    HostEntryInfo<char> info{};
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context_, &info), 0);
}

}  // namespace
