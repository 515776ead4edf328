// quill c end to end: the ZIP and tar files it writes, read back by libarchive's reader as any
// other program would read them, and what it refuses to pass off as sound.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <map>
#include <string>
#include <vector>

#include "mkalz.h"
#include "quill_entries.h"
#include "quill_runner.h"

namespace {

// The same two syllables in both encodings: two bytes each in CP949, as the archive stores them,
// and three each in UTF-8, as the written ZIP or tar must name them.
const std::string HANGUL_CP949 = "\xC7\xD1\xB1\xDB";  // 한글
const std::string HANGUL_UTF8 = "\xED\x95\x9C\xEA\xB8\x80";
constexpr long SAMPLE_TIME = 1744464326;  // the entries' 2025-04-12 13:25:26, read in UTC

// What one entry reads back as; the tests compare these fields with what they put in the ALZ
// archive.
struct Written {
    std::string data;
    bool folder = false;
    long mtime = 0;
    // Permission bits only; the file type is kept apart, in folder.
    int perm = 0;
};

// Every entry of a zip or tar file by name, in its order; "" in *format when it does not read.
std::vector<std::pair<std::string, Written>> ReadBack(const std::string& bytes,
                                                      std::string* format) {
    std::vector<std::pair<std::string, Written>> entries;
    // Names beyond ASCII convert only outside the C locale, for the reader too.
    const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // uselocale switches this thread alone and hands back the locale it had, which is put back
    // before returning.
    const locale_t previous = uselocale(utf8);
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    archive_read_support_format_tar(reader);
    format->clear();
    // The reader works on the caller's bytes without copying them, so they must stay alive until
    // it is freed.
    if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        int result = ARCHIVE_OK;
        // Only ARCHIVE_OK goes on, so even a header that reads with a warning ends the loop.
        // Entries read before that are still returned, but *format then stays empty.
        while ((result = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
            Written written;
            written.folder = archive_entry_filetype(entry) == AE_IFDIR;
            written.mtime = static_cast<long>(archive_entry_mtime(entry));
            written.perm = static_cast<int>(archive_entry_perm(entry));
            char buffer[4096];
            la_ssize_t n = 0;
            // Zero marks the end of the entry and a negative value an error. Both stop here, so
            // damaged data shows up as a content mismatch in the caller.
            while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0)
                written.data.append(buffer, static_cast<std::size_t>(n));
            // The name is null when it has no UTF-8 form; "?" keeps the entry in the list, so the
            // comparison of names fails instead of crashing.
            const char* name = archive_entry_pathname_utf8(entry);
            entries.emplace_back(name != nullptr ? name : "?", written);
        }
        // Set only after a clean end of file, and copied into the string before the reader that
        // owns the name is freed.
        if (result == ARCHIVE_EOF) *format = archive_format_name(reader);
    }
    // The thread must leave the new locale before freelocale, since freeing one still in use is
    // undefined.
    archive_read_free(reader);
    uselocale(previous);
    freelocale(utf8);
    return entries;
}

// Keeps order and duplicates, so comparing the result also checks the sequence and number of
// entries.
std::vector<std::string> Names(const std::vector<std::pair<std::string, Written>>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.first);
    return names;
}

// GoogleTest builds a new fixture for each test, so files in scratch_ are shared by the cases
// within one test but not between tests.
class QuillConvert : public ::testing::Test {
  protected:
    // Calls that keep the default name write to the same path, so a path returned earlier then
    // stands for the latest archive.
    std::string Archive(const std::vector<mkalz::Entry>& entries,
                        const std::string& name = "test.alz") {
        const std::string path = scratch_ / name;
        mkalz::WriteFile(path, mkalz::MakeArchive(entries));
        return path;
    }

    ScratchFolder scratch_;
};

TEST_F(QuillConvert, WritesEveryEntryAsZipOrTar) {
    mkalz::Entry readOnly = File("docs\\fixed.txt", "do not change\n", 2);
    // The lowest bit is the DOS read-only attribute, which must come out as a mode without write
    // bits.
    readOnly.attributes = 0x21;
    // Far larger than ReadBack's 4096-byte buffer, so its data is gathered over several reads.
    const std::string big = Repeat("block sorted data ", 80000);
    const std::string archive =
        Archive({Folder("docs\\"), File("docs\\a.txt", "stored text\n", 0), readOnly,
                 File("c.dat", big, 1), File(HANGUL_CP949 + ".txt", "Korean name\n", 2)});
    struct Case {
        std::vector<std::string> args;  // after "c"; OUT is the file `out`, or "-"
        std::string out;
        std::string format;  // as libarchive's reader names it
    };
    // The extension picks the format whatever its case, --format outranks it, and "-" has no
    // extension and needs the option. The fourth case writes a tar over the first one's o.zip,
    // which works only because every run gets -o.
    const Case cases[] = {
        {{archive, scratch_ / "o.zip"}, "o.zip", "ZIP"},
        {{archive, scratch_ / "o.TAR"}, "o.TAR", "POSIX pax interchange format"},
        {{"--format", "zip", archive, scratch_ / "o.bin"}, "o.bin", "ZIP"},
        {{"--format=tar", archive, scratch_ / "o.zip"}, "o.zip", "POSIX pax interchange format"},
        {{"--format", "tar", archive, "-"}, "-", "POSIX pax interchange format"},
        {{"--format", "zip", archive, "-"}, "-", "ZIP"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"c", "-o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The pax writer must not meet the C locale's missing charset on the Korean name.
        const QuillRun run = RunQuillCommand(args, {"LC_ALL=C", "LANG=C", "TZ=UTC"});
        const std::string label = c.args[c.args.size() - 2] + " " + c.out;
        ASSERT_EQ(run.exitCode, 0) << label << ": " << run.err;
        const std::string bytes = c.out == "-" ? run.out : ReadWholeFile(scratch_ / c.out);
        std::string format;
        const auto entries = ReadBack(bytes, &format);
        // A substring search, because libarchive adds details such as a version to its ZIP format
        // name.
        EXPECT_NE(format.find(c.format), std::string::npos) << label << ": " << format;
        // Backslashes become slashes, the folder keeps its trailing slash, and the CP949 name
        // arrives as UTF-8.
        EXPECT_EQ(Names(entries), (std::vector<std::string>{"docs/", "docs/a.txt", "docs/fixed.txt",
                                                            "c.dat", HANGUL_UTF8 + ".txt"}))
            << label;
        // The checks below index up to entries[4], and the failed expectation above does not stop
        // the test.
        if (entries.size() != 5) continue;
        EXPECT_TRUE(entries[0].second.folder) << label;
        EXPECT_EQ(entries[1].second.data, "stored text\n") << label;
        EXPECT_EQ(entries[2].second.data, "do not change\n") << label;
        // 0222 covers the write bits of owner, group and others, so any mode without them passes,
        // such as 0444.
        EXPECT_EQ(entries[2].second.perm & 0222, 0) << label << ": read-only stays so";
        EXPECT_NE(entries[1].second.perm & 0200, 0) << label;
        EXPECT_EQ(entries[3].second.data, big) << label;
        EXPECT_EQ(entries[4].second.data, "Korean name\n") << label;
        // The times match only because the run was given TZ=UTC.
        for (const auto& [name, written] : entries)
            EXPECT_EQ(written.mtime, SAMPLE_TIME) << label << " " << name;
        // The summary goes to stderr and counts the folder too; on stdout it would mix with the
        // archive written to "-".
        EXPECT_NE(run.err.find("Wrote 5 entries"), std::string::npos) << label << run.err;
    }
}

// Puts each failing entry between two good ones, so the output must carry on past the failure and
// still end as a readable file.
TEST_F(QuillConvert, EntriesThatFailAreLeftOut) {
    mkalz::Entry badCrc = File("bad.txt", Repeat("0123456789", 5000), 2);
    badCrc.crc = 1;
    mkalz::Entry shortSize = File("short.txt", "0123456789", 1);
    // The header promises 20 bytes while the data unpacks to 10.
    shortSize.uncompressedSize = 20;
    mkalz::Entry unknownMethod = File("odd.bin", "data", 7);
    mkalz::Entry locked = File("locked.txt", "secret");
    locked.password = "pw";
    struct Case {
        mkalz::Entry failing;
        int exitCode;
        std::string reason;
    };
    // Damaged content gives 2, an unsupported method 81 and a missing password 82.
    const Case cases[] = {
        {badCrc, 2, "CRC"},
        {shortSize, 2, "size"},
        {unknownMethod, 81, "method"},
        {locked, 82, "password"},
    };
    for (const Case& c : cases) {
        for (const char* out : {"o.zip", "o.tar"}) {
            const std::string archive =
                Archive({File("a.txt", "first"), c.failing, File("z.txt", "last", 2)});
            // Every case reuses o.zip and o.tar, so -o is needed from the second case on.
            const QuillRun run = RunQuillCommand({"c", "-o", archive, scratch_ / out});
            const std::string label = c.failing.name + " " + out;
            EXPECT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
            EXPECT_NE(run.err.find("quill: " + c.failing.name + ": "), std::string::npos)
                << label << ": " << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << label << ": " << run.err;
            EXPECT_NE(run.err.find("left out"), std::string::npos) << label << ": " << run.err;
            std::string format;
            const auto entries = ReadBack(ReadWholeFile(scratch_ / out), &format);
            EXPECT_FALSE(format.empty()) << label;
            EXPECT_EQ(Names(entries), (std::vector<std::string>{"a.txt", "z.txt"})) << label;
        }
    }
    // With the password the entry is sound, and written.
    const std::string archive = Archive({locked});
    const QuillRun run = RunQuillCommand({"c", "-P", "pw", archive, scratch_ / "pw.zip"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string format;
    const auto entries = ReadBack(ReadWholeFile(scratch_ / "pw.zip"), &format);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.data, "secret");
}

TEST_F(QuillConvert, NamesCannotLeaveTheReadersFolder) {
    // Parts are dropped, not resolved: "a\..\..\b.txt" loses both ".." and keeps "a", giving
    // "a/b.txt". The entry named ".." has nothing left, so five entries become four.
    const std::string archive =
        Archive({File("../up.txt", "1"), File("/abs.txt", "2"), File("a\\..\\..\\b.txt", "3"),
                 File("C:\\drive.txt", "4"), File("..", "5")});
    for (const char* out : {"o.zip", "o.tar"}) {
        const QuillRun run = RunQuillCommand({"c", archive, scratch_ / out});
        // Changed names give 1, unlike the 2 for damaged entries, and the output is still written.
        EXPECT_EQ(run.exitCode, 1) << out << ": " << run.err;
        EXPECT_NE(run.err.find("stripped"), std::string::npos) << run.err;
        std::string format;
        const auto entries = ReadBack(ReadWholeFile(scratch_ / out), &format);
        EXPECT_EQ(Names(entries),
                  (std::vector<std::string>{"up.txt", "abs.txt", "a/b.txt", "drive.txt"}))
            << out;
    }
}

TEST_F(QuillConvert, RefusesWhatItCannotWriteWell) {
    const std::string archive = Archive({File("a.txt", "a")});
    // Known content that shows at the end whether the refused run touched the file.
    mkalz::WriteFile(scratch_ / "taken.zip", mkalz::Bytes{'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Faults in the command line give 10, and trouble with the files themselves gives 2. The case
    // with -o shows that permission to overwrite does not extend to the archive being read.
    const Case cases[] = {
        {{"c", archive, scratch_ / "out.7z"}, 10, "give --format zip or --format tar"},
        {{"c", archive, "-"}, 10, "give --format"},
        {{"c", archive}, 10, "no output file"},
        {{"c", "--format", "rar", archive, "-"}, 10, "--format takes zip or tar"},
        {{"c", "--charset", "raw", archive, scratch_ / "r.zip"}, 10, "UTF-8"},
        {{"c", "-n", archive, scratch_ / "n.zip"}, 10, "not valid"},
        {{"x", "--format", "zip", archive}, 10, "not valid"},
        {{"c", archive, scratch_ / "taken.zip"}, 2, "exists already"},
        {{"c", "-o", "--format", "zip", archive, archive}, 2, "archive itself"},
        {{"c", archive, scratch_ / "no/such/folder.zip"}, 2, "No such file"},
    };
    for (const Case& c : cases) {
        const QuillRun run = RunQuillCommand(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
    }
    // Checked after all the cases, so none of them may have replaced the file.
    EXPECT_EQ(ReadWholeFile(scratch_ / "taken.zip"), "old");
    EXPECT_EQ(RunQuillCommand({"t", archive}).exitCode, 0) << "the archive is unharmed";
}

}  // namespace
