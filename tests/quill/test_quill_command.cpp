// quill end to end: the built command on archives written by mkalz, checked by what a user
// sees (output, exit code) and what lands on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mkalz.h"
#include "quill_entries.h"
#include "quill_runner.h"
#include "quill_sanitizers.h"

namespace {

// The same two syllables in both encodings. Archives are written with the CP949 bytes, while
// listings and files on disk are expected to carry the UTF-8 ones.
const std::string HANGUL_CP949 = "\xC7\xD1\xB1\xDB";  // 한글
const std::string HANGUL_UTF8 = "\xED\x95\x9C\xEA\xB8\x80";

// Copies the text byte for byte, so zero bytes and bytes above 0x7F arrive unchanged.
mkalz::Bytes Bytes(const std::string& text) {
    return mkalz::Bytes(text.begin(), text.end());
}

// Every method, a folder and a CP949 name.
std::vector<mkalz::Entry> SampleEntries() {
    // Folders are stored with backslashes, so each test that uses these entries also covers their
    // conversion to '/'. The last argument is the method: 0 stored, 1 dlz, 2 deflate. Several
    // tests rely on this order and on the contents, 7000 bytes for b.txt and 14400 for c.dat.
    return {Folder("docs\\"), File("docs\\a.txt", "stored text\n", 0),
            File("docs\\b.txt", Repeat("deflated line\n", 500), 2),
            File("c.dat", Repeat("block sorted data ", 800), 1),
            File(HANGUL_CP949 + ".txt", "Korean name\n", 2)};
}

// The names of `quill l --json` in order.
std::vector<std::string> JsonNames(const std::string& json) {
    // Takes the text from each name key up to the next quote. A name holding an escaped quote
    // would be cut there, so the test with such a name compares the whole output instead.
    std::vector<std::string> names;
    const std::string key = "\"name\": \"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        // Moves past the key before the next search; from the old position find would return the
        // same place forever.
        at += key.size();
        names.push_back(json.substr(at, json.find('"', at) - at));
    }
    return names;
}

// The fixture for the tests below. GoogleTest builds a new one for each test, so each has its own
// scratch folder and no test sees another's archives or extracted files.
class QuillCommand : public ::testing::Test {
  protected:
    // Writes the entries as one archive in the scratch folder and returns its path. Calls with the
    // same name write to the same path, so a test that needs several archives at once has to name
    // them.
    std::string Archive(const std::vector<mkalz::Entry>& entries,
                        const std::string& name = "test.alz") {
        const std::string path = scratch_ / name;
        mkalz::WriteFile(path, mkalz::MakeArchive(entries));
        return path;
    }

    // Only forms the path and creates nothing. Tests that need a folder with something already in
    // it make it first; the others leave that to quill.
    std::string Out() const { return scratch_ / "out"; }

    ScratchFolder scratch_;
};

TEST_F(QuillCommand, ListShowsEveryEntryInEachFormat) {
    const std::string archive = Archive(SampleEntries());

    const QuillRun plain = RunQuillCommand({"l", archive});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // The size is set right in 12 columns; 12 is also the length of "stored text" with its
    // newline. The closing newline in the search makes sure that nothing follows the name.
    EXPECT_NE(plain.out.find("          12  2025-04-12 13:25:26  docs/a.txt\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find(HANGUL_UTF8 + ".txt"), std::string::npos);
    // The folder counts as an entry, so four files and one folder make five.
    EXPECT_NE(plain.out.find("5 entries"), std::string::npos);

    const QuillRun verbose = RunQuillCommand({"l", "-v", archive});
    EXPECT_EQ(verbose.exitCode, 0);
    for (const char* method : {"stored", "deflate", "dlz"}) {
        EXPECT_NE(verbose.out.find(method), std::string::npos) << method;
    }

    const QuillRun json = RunQuillCommand({"l", "--json", archive});
    EXPECT_EQ(json.exitCode, 0);
    // Entries keep the order of the archive, and a folder is told from a file by the slash at its
    // end.
    EXPECT_EQ(JsonNames(json.out), (std::vector<std::string>{"docs/", "docs/a.txt", "docs/b.txt",
                                                             "c.dat", HANGUL_UTF8 + ".txt"}));
}

// Recorded sizes are the writer's word: totals that would pass 64 bits stay at the largest
// value instead of wrapping, and a ratio far below zero keeps to its column.
TEST_F(QuillCommand, ListTotalsHoldAgainstRecordedSizes) {
    // An 8-byte size field is needed to record 2^63. Two such entries add up to 2^64, which would
    // wrap to 0 in 64 bits, and the third would then make the total 1. The listing must show
    // 18446744073709551615, the largest 64-bit value, instead.
    mkalz::Entry huge = File("huge.bin", "a");
    huge.sizeWidth = 8;
    huge.uncompressedSize = UINT64_C(1) << 63;
    mkalz::Entry alsoHuge = huge;
    alsoHuge.name = "huge2.bin";
    mkalz::Entry swollen = File("swollen.bin", "b");
    swollen.sizeWidth = 8;
    swollen.uncompressedSize = 1;
    // 2^40 compressed bytes for one byte of content puts the ratio far below what the column can
    // hold, so it is shown as -999%.
    swollen.compressedSize = UINT64_C(1) << 40;  // past the end: the walk stops after it
    const std::string archive = Archive({huge, alsoHuge, swollen});

    const QuillRun plain = RunQuillCommand({"l", archive});
    // A size of 19 digits is wider than its 12 columns. It has to push the line to the right and
    // keep all its digits.
    EXPECT_NE(plain.out.find("\n9223372036854775808  2025-"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n           1  2025-"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("18446744073709551615                       3 entries"),
              std::string::npos)
        << plain.out;
    const QuillRun verbose = RunQuillCommand({"l", "-v", archive});
    EXPECT_NE(verbose.out.find("  1099511627776  -999%"), std::string::npos) << verbose.out;
    // "runtime error" is what the undefined behaviour sanitizer prints, so in a build that uses it
    // an overflow in the ratio's arithmetic would fail the test here.
    EXPECT_EQ(verbose.err.find("runtime error"), std::string::npos) << verbose.err;
}

TEST_F(QuillCommand, JsonEscapesNamesAndCarriesEveryField) {
    mkalz::Entry odd = File("q\"uote\x01.txt", "x", 0);
    odd.password = "pw";
    const std::string archive = Archive({odd, Folder("dir/")});
    const QuillRun run = RunQuillCommand({"l", "--json", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string crc = [] {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", mkalz::Crc32(Bytes("x")));
        return std::string(text);
    }();
    EXPECT_EQ(run.out,
              "[\n"
              "  {\"name\": \"q\\\"uote\\\\x01.txt\", \"size\": 1, \"compressed_size\": 1, "
              "\"method\": \"stored\", \"crc32\": \"" +
                  crc +
                  "\", \"encrypted\": true, \"directory\": false, \"attributes\": [\"archive\"], "
                  "\"mtime\": "
                  "\"2025-04-12T13:25:26\"},\n"
                  "  {\"name\": \"dir/\", \"size\": 0, \"compressed_size\": 0, \"method\": "
                  "\"stored\", \"crc32\": \"00000000\", \"encrypted\": false, \"directory\": "
                  "true, \"attributes\": [\"directory\"], \"mtime\": \"2025-04-12T13:25:26\"}\n"
                  "]\n");
}

TEST_F(QuillCommand, WildcardsSelectByConvertedName) {
    const std::string archive = Archive(SampleEntries());
    // Names made on Windows, and names that quill shows with escapes or that look like wildcards.
    const std::string odd = Archive({File("Notes.TXT", "n"), File("a[1].txt", "b"),
                                     File("a1.txt", "c"), File("new\nline.txt", "d")},
                                    "odd.alz");
    struct Case {
        std::vector<std::string> words;  // options and NAMEs
        std::vector<std::string> names;
        int exitCode;
        const std::string* archive = nullptr;  // the sample's entries when null
    };
    const Case cases[] = {
        {{"*.txt"}, {"docs/a.txt", "docs/b.txt", HANGUL_UTF8 + ".txt"}, 0},
        {{"docs/*"}, {"docs/", "docs/a.txt", "docs/b.txt"}, 0},
        {{"?.dat", "docs/[a]*"}, {"docs/a.txt", "c.dat"}, 0},
        {{HANGUL_UTF8 + "*"}, {HANGUL_UTF8 + ".txt"}, 0},
        {{"c.dat", "missing*"}, {"c.dat"}, 11},
        {{"missing"}, {}, 11},
        // A folder's name selects it with everything in it.
        {{"docs"}, {"docs/", "docs/a.txt", "docs/b.txt"}, 0},
        {{"docs/"}, {"docs/", "docs/a.txt", "docs/b.txt"}, 0},
        {{"-x", "*.txt"}, {"docs/", "c.dat"}, 0},
        {{"--exclude=docs", "--exclude", "c.*"}, {HANGUL_UTF8 + ".txt"}, 0},
        {{"docs", "-x", "docs/b*"}, {"docs/", "docs/a.txt"}, 0},
        {{"c.dat", "-x", "c.dat"}, {}, 0},  // the NAME matched; the exclusion took it
        {{"*.txt"}, {"a[1].txt", "a1.txt", "new\\x0Aline.txt"}, 0, &odd},
        {{"-C", "*.txt"}, {"Notes.TXT", "a[1].txt", "a1.txt", "new\\x0Aline.txt"}, 0, &odd},
        {{"--ignore-case", "notes.txt"}, {"Notes.TXT"}, 0, &odd},
        {{"a[1].txt"}, {"a1.txt"}, 0, &odd},
        {{"--literal", "a[1].txt"}, {"a[1].txt"}, 0, &odd},
        {{"--literal", "a*"}, {}, 11, &odd},
        {{"new\\x0Aline.txt"}, {"new\\x0Aline.txt"}, 0, &odd},
        {{"-x", "*\\x0A*", "-x", "*1*"}, {"Notes.TXT"}, 0, &odd},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"l", "--json", c.archive ? *c.archive : archive};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const QuillRun run = RunQuillCommand(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.words[0] << " " << c.words.back();
        // What l --json gives, JSON escapes undone, is the name as shown.
        std::vector<std::string> shown;
        for (std::string name : JsonNames(run.out)) {
            for (std::size_t at = name.find("\\\\"); at != std::string::npos;
                 at = name.find("\\\\", at + 1))
                name.erase(at, 1);
            shown.push_back(name);
        }
        EXPECT_EQ(shown, c.names) << c.words[0] << " " << c.words.back();
    }
    // x takes the same selection.
    const QuillRun extract =
        RunQuillCommand({"x", "-q", "-d", Out(), archive, "docs", "-x", "*b*"});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_TRUE(Exists(Out() + "/docs/a.txt"));
    EXPECT_FALSE(Exists(Out() + "/docs/b.txt"));
    EXPECT_FALSE(Exists(Out() + "/c.dat"));
}

TEST_F(QuillCommand, CharsetChoosesHowNamesConvert) {
    const std::string archive = Archive({File(HANGUL_CP949 + "\xFF.txt", "x")});
    struct Case {
        std::vector<std::string> options;
        std::string name;
    };
    const Case cases[] = {
        {{}, HANGUL_UTF8 + "\\xFF.txt"},  // 0xFF is no CP949 lead byte
        {{"--charset", "EUC-KR"}, HANGUL_UTF8 + "\\xFF.txt"},
        {{"--charset=raw"}, HANGUL_CP949 + "\xFF.txt"},
        {{"--charset", "LATIN1"}, "\xC3\x87\xC3\x91\xC2\xB1\xC3\x9B\xC3\xBF.txt"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"l", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive);
        const QuillRun run = RunQuillCommand(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("  " + c.name + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(RunQuillCommand({"l", "--charset", "NO-SUCH-CHARSET", archive}).exitCode, 10);
    // Before the mount's folder is looked at, too.
    const QuillRun mount =
        RunQuillCommand({"mount", "--charset", "NO-SUCH-CHARSET", archive, Out() + "/missing"});
    EXPECT_EQ(mount.exitCode, 10);
    EXPECT_EQ(mount.err, "quill: unknown charset 'NO-SUCH-CHARSET'\n");
    // 0x9B is CSI to a terminal, in Latin-1 and as a raw byte alike.
    const std::string csi = Archive({File("csi\x9B"
                                          "2J.txt",
                                          "x")},
                                    "csi.alz");
    for (const char* charset : {"LATIN1", "raw"}) {
        const QuillRun run = RunQuillCommand({"l", "-q", "--charset", charset, csi});
        EXPECT_NE(run.out.find("  csi\\x9B2J.txt\n"), std::string::npos) << charset << run.out;
    }
}

// Without --charset the names choose: UTF-8 names come out as written, CP949 ones too.
TEST_F(QuillCommand, TheNamesChooseTheirCharset) {
    const std::string utf8 =
        Archive({File(HANGUL_UTF8 + ".txt", "x"), File("a.txt", "a")}, "utf8.alz");
    const std::string cp949 = Archive({File(HANGUL_CP949 + ".txt", "x")}, "cp949.alz");
    struct Case {
        std::vector<std::string> args;
        std::string name;  // as listed
        std::string said;  // on standard error
    };
    const Case cases[] = {
        {{"l", "-q", utf8}, HANGUL_UTF8 + ".txt", ""},
        {{"l", "-q", cp949}, HANGUL_UTF8 + ".txt", ""},
        {{"l", "-q", "-v", utf8}, HANGUL_UTF8 + ".txt", "quill: names read as UTF-8, chosen"},
        {{"l", "-q", "-v", cp949}, HANGUL_UTF8 + ".txt", "quill: names read as CP949, chosen"},
        // A charset given always wins, and is not announced. (What CP949 makes of UTF-8's
        // bytes differs between iconv and Windows; not Korean, anyway.)
        {{"l", "-q", "-v", "--charset", "CP949", utf8}, ".txt", ""},
    };
    for (const Case& c : cases) {
        const QuillRun run = RunQuillCommand(c.args);
        const std::string label = c.args[c.args.size() - 2] + " " + c.args.back();
        EXPECT_EQ(run.exitCode, 0) << label << ": " << run.err;
        EXPECT_NE(run.out.find(c.name + "\n"), std::string::npos) << label << ": " << run.out;
        const bool given = c.args.size() > 4;
        EXPECT_EQ(run.out.find(HANGUL_UTF8) == std::string::npos, given) << label << run.out;
        if (c.said.empty()) {
            EXPECT_EQ(run.err.find("names read as"), std::string::npos) << label << run.err;
        } else {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << label << ": " << run.err;
        }
    }
    // The chosen charset is the one names are matched and extracted in.
    const QuillRun run = RunQuillCommand({"x", "-d", Out(), utf8, HANGUL_UTF8 + "*"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(Out() + "/" + HANGUL_UTF8 + ".txt"), "x");
}

// x -s: a folder named after the archive, unless the entries already lie in one.
TEST_F(QuillCommand, ExtractIntoAFolderOfItsOwn) {
    struct Case {
        std::vector<mkalz::Entry> entries;
        std::vector<std::string> options;
        std::string file;  // where the first file lands under the output folder
    };
    const Case cases[] = {
        {{File("a.txt", "a"), File("docs\\b.txt", "b")}, {}, "set/a.txt"},
        {{Folder("docs\\"), File("docs\\a.txt", "a"), File("docs\\x\\b.txt", "b")},
         {},
         "docs/a.txt"},
        {{File("a.txt", "a")}, {"--folder"}, "set/a.txt"},
        // Junked folders leave the files at the top, which then need a folder.
        {{File("docs\\a.txt", "a")}, {"-j"}, "set/a.txt"},
        // Only what is selected counts.
        {{File("docs\\a.txt", "a"), File("c.txt", "c")}, {"docs/*"}, "docs/a.txt"},
    };
    for (const Case& c : cases) {
        ScratchFolder root;
        mkalz::WriteFile(root / "set.alz", mkalz::MakeArchive(c.entries));
        std::vector<std::string> args = {"x", "-s", "-d", root / "out", root / "set.alz"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const QuillRun run = RunQuillCommand(args);
        EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        EXPECT_FALSE(ReadWholeFile(root / ("out/" + c.file)).empty()) << c.file << ": " << run.out;
        const bool made = c.file.rfind("set/", 0) == 0;
        EXPECT_EQ(run.out.find("Extracting into ") != std::string::npos, made) << run.out;
        if (made) {
            // The summary names the folder the files went to.
            EXPECT_NE(run.out.find(" into " + root / "out/set."), std::string::npos) << run.out;
        } else {
            EXPECT_FALSE(Exists(root / "out/set")) << c.file;
        }
    }
}

TEST_F(QuillCommand, TestChecksEveryEntry) {
    mkalz::Entry broken = File("broken.txt", "some text", 0);
    broken.crc = 0x12345678u;
    const std::string archive = Archive({File("good.txt", "fine", 2), broken});
    const QuillRun run = RunQuillCommand({"t", archive});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("testing: good.txt  OK"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("testing: broken.txt  FAILED: invalid file CRC\n"), std::string::npos);
    EXPECT_NE(run.out.find("1 of 2 tested entries"), std::string::npos);

    const QuillRun quiet = RunQuillCommand({"t", "-q", archive});
    EXPECT_EQ(quiet.exitCode, 2);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "quill: broken.txt: invalid file CRC\n");
}

// The plugin takes an entry for a folder by its attribute alone. An entry with data named like a
// folder is a file to quill too: tested, printed and written, so damage in it cannot pass
// unseen. A name ending in a separator still makes a folder of an entry without data.
TEST_F(QuillCommand, AnEntryWithDataIsAFileWhateverItsName) {
    const std::string content = "twenty-five bytes of data";
    for (const bool damaged : {false, true}) {
        mkalz::Entry named = File("foo/", content, 0);
        if (damaged) named.crc = 0x12345678u;
        const std::string archive = Archive({named, File("bar/", "")}, "named.alz");
        ScratchFolder dir;
        const int expected = damaged ? 2 : 0;
        const QuillRun test = RunQuillCommand({"t", "-q", archive});
        EXPECT_EQ(test.exitCode, expected) << test.out << test.err;
        EXPECT_EQ(test.err, damaged ? "quill: foo/: invalid file CRC\n" : "");
        const QuillRun print = RunQuillCommand({"p", archive});
        EXPECT_EQ(print.exitCode, expected) << print.err;
        EXPECT_EQ(print.out, content);
        const QuillRun extract = RunQuillCommand({"x", "-q", "-d", dir.Path(), archive});
        EXPECT_EQ(extract.exitCode, expected) << extract.err;
        EXPECT_EQ(Exists(dir / "foo"), !damaged);
        if (!damaged) {
            EXPECT_EQ(ReadWholeFile(dir / "foo"), content);
        }
        EXPECT_TRUE(std::filesystem::is_directory(dir / "bar"));
    }
}

// t --json: standard output is one JSON array and nothing else, in archive order with any
// number of jobs; folders are not tested, so they are not in it.
TEST_F(QuillCommand, TestAsJsonGivesEveryEntrysResult) {
    mkalz::Entry broken = File("broken.txt", "some text", 0);
    broken.crc = 0x12345678u;
    mkalz::Entry locked = File("lock\"ed.txt", "hidden", 2);
    locked.password = "pw";
    mkalz::Entry odd = File("odd.bin", "x", 0);
    odd.method = 9;
    const std::string archive =
        Archive({Folder("docs\\"), File("docs\\good.txt", "fine", 2), broken, locked, odd});
    const std::string expected =
        "[\n"
        "  {\"name\": \"docs/good.txt\", \"result\": \"ok\", \"reason\": null},\n"
        "  {\"name\": \"broken.txt\", \"result\": \"failed\", \"reason\": \"invalid file CRC\"},\n"
        "  {\"name\": \"lock\\\"ed.txt\", \"result\": \"skipped\", \"reason\": \"" +
        std::string("encrypted, and no password; give -P, --password-file or QUILL_PASSWORD") +
        "\"},\n"
        "  {\"name\": \"odd.bin\", \"result\": \"skipped\", \"reason\": \"unknown "
        "compression method\"}\n"
        "]\n";
    for (const char* jobs : {"1", "4"}) {
        const QuillRun run = RunQuillCommand({"t", "--json", "-T", jobs, archive});
        EXPECT_EQ(run.exitCode, 82) << jobs;
        EXPECT_EQ(run.out, expected) << jobs;
    }
    const QuillRun none = RunQuillCommand({"t", "--json", Archive({Folder("d/")}, "d.alz")});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "[\n]\n");
}

TEST_F(QuillCommand, ExtractKeepsFoldersAndTimes) {
    const std::vector<mkalz::Entry> entries = SampleEntries();
    const std::string archive = Archive(entries);
    const QuillRun run = RunQuillCommand({"x", "-d", Out(), archive});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(Out() + "/docs/a.txt"), "stored text\n");
    EXPECT_EQ(ReadWholeFile(Out() + "/docs/b.txt"), Repeat("deflated line\n", 500));
    EXPECT_EQ(ReadWholeFile(Out() + "/c.dat"), Repeat("block sorted data ", 800));
    EXPECT_EQ(ReadWholeFile(Out() + "/" + HANGUL_UTF8 + ".txt"), "Korean name\n");

    // The time stored in the archive carries no zone and is taken as local time, so the expected
    // value goes through mktime in the zone of the test. Months count from 0, so 3 is April.
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 3;
    local.tm_mday = 12;
    local.tm_hour = 13;
    local.tm_min = 25;
    local.tm_sec = 26;
    // -1 lets mktime find out whether daylight saving time applied on that day; a fixed 0 would be
    // an hour off in zones where it did.
    local.tm_isdst = -1;
    const std::time_t expected = std::mktime(&local);
    // The folder is checked as well. Creating files in docs changes its time, so quill has to set
    // a folder's time after the files in it are written.
    for (const char* path : {"/docs/a.txt", "/c.dat", "/docs"}) {
        struct stat info;
        ASSERT_EQ(stat((Out() + path).c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mtime, expected) << path;
    }

    // The word after -j is -q and not a number, so -j junks folders here. The folder entry then
    // creates nothing, and the files of docs land directly in flat.
    const QuillRun junk = RunQuillCommand({"x", "-j", "-q", "-d", Out() + "/flat", archive});
    EXPECT_EQ(junk.exitCode, 0) << junk.err;
    EXPECT_EQ(junk.out, "");
    EXPECT_TRUE(Exists(Out() + "/flat/a.txt"));
    EXPECT_FALSE(Exists(Out() + "/flat/docs"));
}

TEST_F(QuillCommand, TraversalNamesStayInsideTheFolder) {
    struct Case {
        std::string name;
        std::string landsAt;
    };
    // These names use '/' and '\', a root, a drive letter and "..". The unwanted parts are dropped
    // and the rest is kept, so "../../etc/y" ends up as etc/y below the output folder.
    const Case cases[] = {
        {"../x", "x"},  {"/abs", "abs"}, {"a/../../x", "a/x"},     {"..\\x", "x"},
        {"C:\\x", "x"}, {"c:x", "x"},    {"../../etc/y", "etc/y"},
    };
    for (const Case& c : cases) {
        ScratchFolder root;
        // The output folder lies two levels below the root, so a name that climbed out of it would
        // still land within this scratch folder, where the checks can look for it.
        const std::string out = root / "deep/out";
        mkalz::WriteFile(root / "t.alz", mkalz::MakeArchive({File(c.name, "payload")}));
        const QuillRun run = RunQuillCommand({"x", "-d", out, root / "t.alz"});
        // The file is extracted although its name was changed, so the code is 1, a warning, and
        // the message says what was stripped.
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("stripped"), std::string::npos) << c.name;
        EXPECT_EQ(ReadWholeFile(out + "/" + c.landsAt), "payload") << c.name;
        // From deep/out, "../x" followed literally would write deep/x, and so would "a/../../x".
        // "/abs" would land at the root of the real file system.
        EXPECT_FALSE(Exists(root / "deep/x")) << c.name;
        EXPECT_FALSE(Exists(root / "x")) << c.name;
        EXPECT_FALSE(Exists("/abs")) << c.name;
    }
}

TEST_F(QuillCommand, NothingIsWrittenThroughALinkInTheFolder) {
    const std::string outside = scratch_ / "outside";
    mkdir(outside.c_str(), 0777);
    mkdir(Out().c_str(), 0777);
    ASSERT_EQ(symlink(outside.c_str(), (Out() + "/link").c_str()), 0);
    // This link points to a file that does not exist. Opening name.txt for writing in the ordinary
    // way would follow the link and create the target outside.
    ASSERT_EQ(symlink((outside + "/target").c_str(), (Out() + "/name.txt").c_str()), 0);
    const std::string archive =
        Archive({File("link/evil.txt", "evil"), File("link\\sub\\evil2.txt", "evil"),
                 File("name.txt", "evil"), File("fine.txt", "fine")});

    const QuillRun run = RunQuillCommand({"x", "-d", Out(), archive});
    // Three entries are refused with code 2, and fine.txt after them is still extracted: a refusal
    // ends the entry, not the run.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(outside + "/evil.txt"));
    EXPECT_FALSE(Exists(outside + "/sub"));
    EXPECT_FALSE(Exists(outside + "/target"));
    EXPECT_EQ(ReadWholeFile(Out() + "/fine.txt"), "fine");

    // -o replaces the link itself, never the file it points to.
    const QuillRun replace = RunQuillCommand({"x", "-o", "-d", Out(), archive, "name.txt"});
    EXPECT_EQ(replace.exitCode, 0) << replace.err;
    struct stat info;
    // lstat looks at the link itself. stat would follow it, and a link to a regular file would
    // then pass as a regular file.
    ASSERT_EQ(lstat((Out() + "/name.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_FALSE(Exists(outside + "/target"));
}

TEST_F(QuillCommand, OverwriteRules) {
    const std::string archive = Archive({File("f.txt", "new")});  // dated 2025
    struct Case {
        std::vector<std::string> options;
        std::time_t existingTime;  // of the file already there; 0: now, after the entry's
        std::string content;
        int exitCode;
        bool reported;
        std::string besideIt = "";  // what --rename wrote as "f (1).txt"
    };
    const Case cases[] = {
        {{}, 0, "old", 1, true},
        {{"-o"}, 0, "new", 0, false},
        {{"-n"}, 0, "old", 0, false},
        {{"-u"}, 946684800, "new", 0, false},  // 2000: older than the entry
        {{"-u"}, 0, "old", 0, false},
        {{"--rename"}, 0, "old", 0, false, "new"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        mkalz::WriteFile(dir / "f.txt", Bytes("old"));
        if (c.existingTime != 0) {
            const struct timespec times[2] = {{c.existingTime, 0}, {c.existingTime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f.txt").c_str(), times, 0), 0);
        }
        std::vector<std::string> args = {"x", "-d", dir.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive);
        const QuillRun run = RunQuillCommand(args);
        const std::string label = c.options.empty() ? "default" : c.options[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        EXPECT_EQ(ReadWholeFile(dir / "f.txt"), c.content) << label;
        EXPECT_EQ(run.err.find("not overwritten") != std::string::npos, c.reported) << label;
        EXPECT_EQ(Exists(dir / "f (1).txt"), !c.besideIt.empty()) << label;
        if (!c.besideIt.empty()) {
            EXPECT_EQ(ReadWholeFile(dir / "f (1).txt"), c.besideIt);
            EXPECT_NE(run.out.find(" extracting: f (1).txt\n"), std::string::npos) << run.out;
            // Again: the next free name.
            EXPECT_EQ(RunQuillCommand(args).exitCode, 0);
            EXPECT_EQ(ReadWholeFile(dir / "f (2).txt"), c.besideIt);
        }
    }
    for (const char* other : {"-n", "-u", "--rename"}) {
        EXPECT_EQ(RunQuillCommand({"x", "-o", other, archive}).exitCode, 10) << other;
    }
}

// On a terminal, without -o, -n, -u or --rename, quill asks about each existing file; an answer
// for all of them ends the questions.
TEST_F(QuillCommand, ExistingFilesAreAskedAboutOnATerminal) {
    const std::string archive =
        Archive({File("a.txt", "new a"), File("b.txt", "new b"), File("c.txt", "new c"),
                 File("d.txt", "new d"), File("e.txt", "new e")});
    struct Case {
        std::vector<std::string> typed;
        std::vector<std::string> contents;  // of a.txt to e.txt afterwards
        std::size_t questions;              // an answer it does not know asks again
        bool renamed;
    };
    const Case cases[] = {
        {{"y", "n", "r", "what?", "N"}, {"new a", "old", "old", "old", "old"}, 5, true},
        {{"n", "A"}, {"old", "new b", "new c", "new d", "new e"}, 2, false},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
            mkalz::WriteFile(dir / name, Bytes("old"));
        const QuillRun run = RunQuillOnTerminal({"x", "-T", "1", "-d", dir.Path(), archive},
                                                c.typed, nullptr, "[r]ename:");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        std::size_t questions = 0;
        for (std::size_t at = run.out.find("? [y]es, [n]o, [A]ll, [N]one"); at != std::string::npos;
             at = run.out.find("? [y]es, [n]o, [A]ll, [N]one", at + 1))
            ++questions;
        EXPECT_EQ(questions, c.questions) << run.out;
        const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(ReadWholeFile(dir / names[i]), c.contents[i]) << names[i] << "\n" << run.out;
        EXPECT_EQ(run.out.find("exists; not overwritten"), std::string::npos) << run.out;
        // r wrote c.txt beside the old one.
        EXPECT_EQ(Exists(dir / "c (1).txt"), c.renamed);
        if (c.renamed) {
            EXPECT_EQ(ReadWholeFile(dir / "c (1).txt"), "new c");
        }
    }
}

// quill x into `dir` with the given options and environment.
QuillRun ExtractWith(const std::string& archive, const std::string& dir,
                     const std::vector<std::string>& options,
                     const std::vector<std::string>& environment) {
    // The options stand between the folder and the archive. Each environment item is one
    // NAME=value text, handed on together with the arguments.
    std::vector<std::string> args = {"x", "-d", dir};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    return RunQuillCommand(args, environment);
}

TEST_F(QuillCommand, PasswordSources) {
    std::vector<mkalz::Entry> entries = {File("secret.txt", "hidden text", 2),
                                         File("open.txt", "plain", 0)};
    entries[0].password = "s3cret-pw";
    const std::string archive = Archive(entries);
    // Only the first line counts, its line end (Windows' too) left out.
    const std::string file = scratch_ / "pw.txt";
    mkalz::WriteFile(file, Bytes("s3cret-pw\r\nwrong-pw\n"));
    const std::string blank = scratch_ / "blank.txt";
    mkalz::WriteFile(blank, Bytes("\ns3cret-pw\n"));
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        int exitCode;
        bool extracted;
        std::string input = "";  // standard input's file
    };
    const Case cases[] = {
        {"-P right", {"-P", "s3cret-pw"}, {}, 0, true},
        {"-P attached", {"-Ps3cret-pw"}, {}, 0, true},
        {"--password", {"--password", "s3cret-pw"}, {}, 0, true},
        {"--password=", {"--password=s3cret-pw"}, {}, 0, true},
        {"--password-file", {"--password-file", file}, {}, 0, true},
        {"--password-fd", {"--password-fd", "0"}, {}, 0, true, file},
        {"variable", {}, {"QUILL_PASSWORD=s3cret-pw"}, 0, true},
        {"-P before variable", {"-P", "s3cret-pw"}, {"QUILL_PASSWORD=wrong"}, 0, true},
        {"file before variable", {"--password-file=" + file}, {"QUILL_PASSWORD=wrong"}, 0, true},
        {"-P wrong", {"-P", "wrong-pw"}, {}, 82, false},
        {"variable wrong", {}, {"QUILL_PASSWORD=wrong-pw"}, 82, false},
        {"missing, no terminal", {}, {}, 82, false},
        {"empty variable", {}, {"QUILL_PASSWORD="}, 82, false},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        std::vector<std::string> args = {"x", "-d", dir.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive);
        const QuillRun run = c.input.empty() ? RunQuillCommand(args, c.environment)
                                             : RunQuillWithInput(args, c.input, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.label << ": " << run.err;
        EXPECT_EQ(Exists(dir / "secret.txt"), c.extracted) << c.label;
        if (c.extracted) {
            EXPECT_EQ(ReadWholeFile(dir / "secret.txt"), "hidden text");
        } else {
            // An empty variable is no password, not a wrong one.
            const bool wrong =
                c.label == std::string("-P wrong") || c.label == std::string("variable wrong");
            EXPECT_EQ(run.err.find("wrong password") != std::string::npos, wrong) << c.label;
        }
        EXPECT_EQ(ReadWholeFile(dir / "open.txt"), "plain") << c.label;
        EXPECT_EQ(run.err.find("Password for"), std::string::npos) << c.label;
        for (const std::string* text : {&run.out, &run.err}) {
            EXPECT_EQ(text->find("s3cret"), std::string::npos) << c.label;
            EXPECT_EQ(text->find("wrong-pw"), std::string::npos) << c.label;
        }
    }
    // A source that gives no password stops before anything is extracted.
    const std::vector<std::vector<std::string>> refused = {
        {"--password-file", scratch_ / "missing.txt"},
        {"--password-file", blank},
        {"--password-fd", "0"},  // standard input is empty
        {"-P", "s3cret-pw", "--password-file", file},
        {"--password-fd", "x"},
    };
    for (const std::vector<std::string>& options : refused) {
        ScratchFolder dir;
        const QuillRun run = ExtractWith(archive, dir.Path(), options, {});
        EXPECT_EQ(run.exitCode, 10) << options[0] << " " << options[1] << ": " << run.err;
        EXPECT_FALSE(Exists(dir / "open.txt")) << options[0] << " " << options[1];
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    }
}

// Windows writers encipher with the password's CP949 bytes; a UTF-8 terminal types other
// bytes for the same word. Archives written where the bytes agree still open as typed.
TEST_F(QuillCommand, KoreanPasswordsAreConvertedToTheArchiveCharset) {
    // The same word typed in two encodings: four syllables take 12 bytes in UTF-8 and 8 in CP949,
    // so as keys the two have nothing in common.
    const std::string typed = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8";  // 비밀번호
    const std::string cp949 = "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3";
    mkalz::Entry windows = File("windows.txt", "from Windows", 2);
    windows.password = cp949;
    mkalz::Entry asTyped = File("typed.txt", "from a UTF-8 system", 1);
    asTyped.password = typed;
    // One archive holds an entry locked with each form. One typed password can open both only if
    // quill tries the converted and the typed bytes for each entry.
    const std::string archive = Archive({windows, asTyped});
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        int exitCode;
        bool windowsOpens;
    };
    // LC_ALL tells quill how typed bytes are encoded. With raw there is nothing to convert to, so
    // windows.txt stays shut. In the last row the typed bytes already are CP949: windows.txt
    // opens, but nothing gives the UTF-8 form that typed.txt needs, so the code is 82.
    const Case cases[] = {
        {"-P", {"-P", typed}, {"LC_ALL=C.UTF-8"}, 0, true},
        {"variable", {}, {"LC_ALL=C.UTF-8", "QUILL_PASSWORD=" + typed}, 0, true},
        {"raw takes the bytes as typed",
         {"--charset", "raw", "-P", typed},
         {"LC_ALL=C.UTF-8"},
         82,
         false},
        {"CP949 typed as such", {"-P", cp949}, {"LC_ALL=C.UTF-8"}, 82, true},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        const QuillRun run = ExtractWith(archive, dir.Path(), c.options, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.label << ": " << run.err;
        EXPECT_EQ(Exists(dir / "windows.txt"), c.windowsOpens) << c.label;
        if (c.windowsOpens) {
            EXPECT_EQ(ReadWholeFile(dir / "windows.txt"), "from Windows") << c.label;
        }
    }
    // Both entries in one run: the form that opened the first must not be the only one tried on
    // the second.
    const QuillRun both = RunQuillCommand({"t", "-P", typed, archive}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(both.exitCode, 0) << both.out << both.err;

    // Typed at the prompt, in a UTF-8 session (the terminal's child inherits it).
    setenv("LC_ALL", "C.UTF-8", 1);
    ScratchFolder dir;
    const QuillRun prompted =
        RunQuillOnTerminal({"x", "-d", dir.Path(), archive, "windows.txt"}, {typed});
    // Taken back before the checks, so that the tests after this one do not run in the changed
    // locale.
    unsetenv("LC_ALL");
    EXPECT_EQ(prompted.exitCode, 0) << prompted.out;
    EXPECT_EQ(ReadWholeFile(dir / "windows.txt"), "from Windows");
}

TEST_F(QuillCommand, PromptOnATerminalAsksWithoutEcho) {
    mkalz::Entry secret = File("secret.txt", "hidden text", 1);
    secret.password = "typed-pw";
    const std::string archive = Archive({secret});
    struct Case {
        std::vector<std::string> typed;
        int exitCode;
        std::size_t prompts;
    };
    // A wrong password leads to another prompt, up to three in all. A right one ends the asking,
    // so the number of prompts equals the number of passwords typed in each row.
    const Case cases[] = {
        {{"typed-pw"}, 0, 1},
        {{"first-try", "typed-pw"}, 0, 2},
        {{"no-1", "no-2", "no-3"}, 82, 3},  // three tries, then the entry is skipped
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        const QuillRun run = RunQuillOnTerminal({"x", "-d", dir.Path(), archive}, c.typed);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        std::size_t prompts = 0;
        // Searching on from at + 1 finds the next prompt; from at itself it would find the same
        // one again.
        for (std::size_t at = run.out.find("Password for secret.txt"); at != std::string::npos;
             at = run.out.find("Password for secret.txt", at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, c.prompts) << run.out;
        // With echo left on, the terminal would repeat the typed characters in the captured
        // output, so their absence shows that it was off.
        for (const std::string& typed : c.typed) {
            EXPECT_EQ(run.out.find(typed), std::string::npos) << "echoed: " << typed;
        }
        EXPECT_EQ(Exists(dir / "secret.txt"), c.exitCode == 0);
    }
}

TEST_F(QuillCommand, PrintWritesOnlyTheData) {
    const std::string archive = Archive(SampleEntries());
    const QuillRun run = RunQuillCommand({"p", archive, "docs/*", "c.dat"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The contents follow one another in archive order with no headings between them, so the
    // output can be piped on as it is. Messages would belong on standard error, which is empty
    // too.
    EXPECT_EQ(run.out,
              "stored text\n" + Repeat("deflated line\n", 500) + Repeat("block sorted data ", 800));
    EXPECT_EQ(run.err, "");
    // Without NAME every file entry, as other archive tools do.
    const QuillRun all = RunQuillCommand({"p", archive});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "stored text\n" + Repeat("deflated line\n", 500) +
                           Repeat("block sorted data ", 800) + "Korean name\n");
}

// A stamp whose fields name no time shows as none, never as a date no calendar has; and one
// entry is "1 entry".
TEST_F(QuillCommand, ImpossibleTimesShowAsNone) {
    mkalz::Entry odd = File("odd.txt", "x");
    // The stamp packs the year since 1980 from bit 25, the month from bit 21, the day from bit 16
    // and the hour from bit 11. 45 gives 2025 and the day is 3, but a month of 15 and an hour of
    // 31 fit their 4 and 5 bits without naming a time.
    odd.dosDateTime = (45u << 25) | (15u << 21) | (3u << 16) | (31u << 11);  // month 15, hour 31
    const std::string archive = Archive({odd});
    const QuillRun plain = RunQuillCommand({"l", archive});
    // Blanks stand where the date and time would be, so the name stays in its column.
    EXPECT_NE(plain.out.find("\n           1                       odd.txt\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find(" 1 entry\n"), std::string::npos) << plain.out;
    const QuillRun verbose = RunQuillCommand({"l", "-v", archive});
    // Not even the year, which is plausible by itself, may be shown from such a stamp.
    EXPECT_EQ(verbose.out.find("2025-"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find(" 1 entry\n"), std::string::npos) << verbose.out;
    const QuillRun json = RunQuillCommand({"l", "--json", archive});
    // JSON says null instead of leaving the field out, so each object has the same keys. The
    // closing brace shows that it is the last field.
    EXPECT_NE(json.out.find("\"mtime\": null}"), std::string::npos) << json.out;
    const QuillRun test = RunQuillCommand({"t", archive});
    EXPECT_NE(test.out.find("No errors in 1 tested entry of "), std::string::npos) << test.out;
    // Extraction keeps the file and leaves its time to the system.
    const QuillRun extract = RunQuillCommand({"x", "-d", Out(), archive});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(ReadWholeFile(Out() + "/odd.txt"), "x");
}

TEST_F(QuillCommand, ExitCodes) {
    mkalz::Entry badCrc = File("bad.txt", "data");
    badCrc.crc = 1;
    mkalz::Entry unknownMethod = File("odd.bin", "data", 7);
    mkalz::Entry locked = File("locked.txt", "data");
    locked.password = "pw";
    // The archives differ in the worst thing that happens in them, and two combine several faults.
    // method.alz has an unknown method (81) and a bad CRC (2); password.alz adds a locked entry
    // (82). The highest code must win, wherever its entry stands.
    const std::string good = Archive({File("a.txt", "a")}, "good.alz");
    const std::string crc = Archive({File("a.txt", "a"), badCrc}, "crc.alz");
    const std::string method = Archive({unknownMethod, badCrc}, "method.alz");
    const std::string password = Archive({locked, unknownMethod, badCrc}, "password.alz");
    mkalz::Writer tail;
    // One sound entry followed by bytes that start no known record. The entry can still be used,
    // so the result is a warning, code 1.
    tail.ArchiveHeader().Local(File("a.txt", "a")).Raw(Bytes("XYZ\x01garbage"));
    mkalz::WriteFile(scratch_ / "tail.alz", tail.Data());
    mkalz::WriteFile(scratch_ / "text.alz", Bytes("this is not an archive at all"));
    mkalz::Writer empty;
    // A valid archive header with nothing readable after it. It is an archive, unlike text.alz,
    // but no entry can be saved from it, so the code is 2 and not 9.
    empty.ArchiveHeader().Raw(Bytes("XYZ\x01"));
    mkalz::WriteFile(scratch_ / "broken.alz", empty.Data());

    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // 9 stands for an archive that cannot be opened or is none, 10 for a wrong command line and 11
    // for names that match nothing. An empty command line is wrong, while --help succeeds without
    // an archive.
    const Case cases[] = {
        {{"t", good}, 0},
        {{"t", scratch_ / "tail.alz"}, 1},
        {{"l", scratch_ / "tail.alz"}, 1},
        {{"t", crc}, 2},
        {{"t", scratch_ / "broken.alz"}, 2},
        {{"t", scratch_ / "missing.alz"}, 9},
        {{"l", scratch_ / "text.alz"}, 9},
        {{}, 10},
        {{"z", good}, 10},
        {{"t"}, 10},
        {{"l", "-o", good}, 10},
        {{"t", "--bogus", good}, 10},
        {{"t", good, "nothing*"}, 11},
        {{"t", method}, 81},
        {{"t", password}, 82},
        {{"--help"}, 0},
    };
    for (const Case& c : cases) {
        const QuillRun run = RunQuillCommand(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.exitCode, c.exitCode)
            << label << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
            << run.err;
    }
}

TEST_F(QuillCommand, FailedEntryLeavesNothingAndOthersGoOn) {
    mkalz::Entry badCrc = File("bad.txt", Repeat("0123456789", 5000), 2);
    badCrc.crc = 1;
    const std::string archive = Archive({File("first.txt", "1"), badCrc, File("last.txt", "3")});
    const QuillRun run = RunQuillCommand({"x", "-d", Out(), archive});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "quill: bad.txt: invalid file CRC\n");
    // An entry's line comes with its outcome, and a summary ends the run.
    EXPECT_EQ(run.out, " extracting: first.txt\n extracting: last.txt\nExtracted 2 of 3 files of " +
                           archive + " into " + Out() + "; 1 failed.\n");
    EXPECT_TRUE(Exists(Out() + "/first.txt"));
    EXPECT_TRUE(Exists(Out() + "/last.txt"));
    EXPECT_FALSE(Exists(Out() + "/bad.txt"));
    // No temporary file is left behind either.
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(Out())) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.txt", "last.txt"}));
}

// A recorded size that the data does not match is damage, by every method and command,
// even when the CRC agrees.
TEST_F(QuillCommand, DecodedSizeMustMatchTheRecordedSize) {
    for (const std::uint8_t method : {0, 1, 2}) {
        // The content has 10 bytes, so 9 is one too few and 11 one too many: data that runs over
        // and data that ends early are both covered.
        for (const std::uint64_t recorded : {std::uint64_t{9}, std::uint64_t{11}}) {
            mkalz::Entry entry = File("e.txt", "0123456789", method);
            entry.uncompressedSize = recorded;
            const std::string archive = Archive({entry, File("fine.txt", "fine")});
            const std::string label =
                "method " + std::to_string(method) + " recorded " + std::to_string(recorded);
            ScratchFolder dir;
            // t reports on standard output, x and p on standard error, so the message is looked
            // for in both together.
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"t", archive}, {"x", "-d", dir.Path(), archive}, {"p", archive, "e.txt"}}) {
                const QuillRun run = RunQuillCommand(args);
                EXPECT_EQ(run.exitCode, 2) << label << " " << args[0];
                EXPECT_NE((run.out + run.err).find("size differs from recorded size"),
                          std::string::npos)
                    << label << " " << args[0] << "\n"
                    << run.out << run.err;
            }
            // x has run on this folder by now. The entry with the wrong size must be gone, while
            // the one after it was still extracted.
            EXPECT_FALSE(Exists(dir / "e.txt")) << label;
            EXPECT_EQ(ReadWholeFile(dir / "fine.txt"), "fine") << label;
        }
    }
}

TEST_F(QuillCommand, KeepBrokenKeepsWhatWasDecoded) {
    // Two kinds of damage. bad.txt decodes in full and fails only its CRC, while short.txt yields
    // 10 of the 20 bytes it claims.
    mkalz::Entry badCrc = File("bad.txt", Repeat("0123456789", 5000), 2);
    badCrc.crc = 1;
    mkalz::Entry shortSize = File("short.txt", "0123456789", 1);
    shortSize.uncompressedSize = 20;
    mkalz::Entry locked = File("locked.txt", "secret", 0);
    locked.password = "pw";
    const std::string archive =
        Archive({badCrc, shortSize, locked, File("odd.bin", "x", 7), File("fine.txt", "fine")});
    struct Case {
        std::vector<std::string> options;
        bool kept;
    };
    for (const Case& c : {Case{{}, false}, Case{{"--keep-broken"}, true}}) {
        ScratchFolder dir;
        // Options may follow the names, so --keep-broken is simply added at the end.
        std::vector<std::string> args = {"x", "-d", dir.Path(), archive, "bad.txt", "short.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const QuillRun run = RunQuillCommand(args);
        // Keeping the data does not turn damage into success: the code is 2 with the option and
        // without it.
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(Exists(dir / "bad.txt"), c.kept);
        EXPECT_EQ(Exists(dir / "short.txt"), c.kept);
        if (c.kept) {
            EXPECT_EQ(ReadWholeFile(dir / "bad.txt"), Repeat("0123456789", 5000));
            EXPECT_EQ(ReadWholeFile(dir / "short.txt"), "0123456789");
            EXPECT_NE(run.err.find("bad.txt: invalid file CRC; kept what was decoded"),
                      std::string::npos)
                << run.err;
        }
        // Counts what the folder holds: the two kept files or nothing. A temporary file left
        // behind would make the count wrong.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  c.kept ? 2 : 0);
    }
    // Nothing was decoded for a missing password or an unknown method: nothing to keep.
    ScratchFolder dir;
    // This run takes all the entries. A missing password gives 82, which outranks the unknown
    // method (81) and the damage (2).
    const QuillRun run = RunQuillCommand({"x", "--keep-broken", "-d", dir.Path(), archive});
    EXPECT_EQ(run.exitCode, 82);
    EXPECT_FALSE(Exists(dir / "locked.txt"));
    EXPECT_FALSE(Exists(dir / "odd.bin"));
    EXPECT_EQ(ReadWholeFile(dir / "fine.txt"), "fine");
    // The option only makes sense where files are written, so t refuses it as a wrong command
    // line.
    EXPECT_EQ(RunQuillCommand({"t", "--keep-broken", archive}).exitCode, 10);
}

TEST_F(QuillCommand, MultiVolumeArchive) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    // Two sizes of a third each make three volumes, the last taking the remainder. The cuts fall
    // by length alone and take no notice of where an entry or a header begins.
    const std::size_t part = data.size() / 3;
    mkalz::WriteVolumes(scratch_ / "split.alz", mkalz::SplitVolumes(data, {part, part}));
    const QuillRun test = RunQuillCommand({"t", "-q", scratch_ / "split.alz"});
    EXPECT_EQ(test.exitCode, 0) << test.err;
    // Besides reading the set from end to end, quill must be able to pick out one entry by its
    // name.
    const QuillRun print = RunQuillCommand({"p", scratch_ / "split.alz", "c.dat"});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_EQ(print.out, Repeat("block sorted data ", 800));
}

// A set of 1000 volumes, the most there can be, whose last entry's data fills all the later
// volumes: every header is in the first.
std::string ThousandVolumes(const ScratchFolder& scratch, const std::string& big) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 7; ++i) {
        entries.push_back(File("f" + std::to_string(i) + ".txt", Repeat("small\n", 50), i % 3));
    }
    entries.push_back(File("last.txt", big, 0));
    const mkalz::Bytes data = mkalz::MakeArchive(entries);
    std::vector<std::size_t> sizes(999, 20);
    sizes[0] = data.size() - big.size() + 10;
    mkalz::WriteVolumes(scratch / "many.alz", mkalz::SplitVolumes(data, sizes));
    return scratch / "many.alz";
}

// Runs `check` in a child process whose descriptor limits are `soft` and `hard`, so that the
// test's own limits stay as they were; true when every run in it went as `check` wants.
bool UnderFileLimits(rlim_t soft, rlim_t hard, const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = soft;
        limit.rlim_max = std::min(hard, limit.rlim_max);
        _exit(setrlimit(RLIMIT_NOFILE, &limit) == 0 && check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Every job reads the same opened volumes. With room for one set of files and a few more, a
// job that opened its own set would get only its first volumes: enough to see every header,
// not enough to read the last entry.
TEST_F(QuillCommand, JobsShareTheOpenedVolumes) {
    const std::string big = Repeat("the last entry spans the set\n", 800);
    const std::string archive = ThousandVolumes(scratch_, big);
    EXPECT_TRUE(UnderFileLimits(1060, 1060, [&] {
        bool ok = true;
        // Which job takes the last entry varies; a few runs give each its turn.
        for (int round = 0; round < 4; ++round) {
            ok = RunQuillCommand({"t", "-q", "-T", "4", archive}).exitCode == 0 && ok;
        }
        return RunQuillCommand({"x", "-q", "-T", "4", "-d", Out(), archive}).exitCode == 0 && ok;
    }));
    EXPECT_EQ(mkalz::ReadFile(Out() + "/last.txt"), Bytes(big));
}

// A soft limit below the set's size, as many systems set it by default, is raised as far as
// the hard limit lets it: every entry is read, by one job or several.
TEST_F(QuillCommand, ASetLargerThanTheSoftFileLimitIsReadWhole) {
    const std::string big = Repeat("the last entry spans the set\n", 800);
    const std::string archive = ThousandVolumes(scratch_, big);
    EXPECT_TRUE(UnderFileLimits(256, RLIM_INFINITY, [&] {
        return RunQuillCommand({"t", "-q", "-T", "1", archive}).exitCode == 0 &&
               RunQuillCommand({"x", "-q", "-T", "1", "-d", Out() + "1", archive}).exitCode == 0 &&
               RunQuillCommand({"x", "-q", "-T", "8", "-d", Out() + "8", archive}).exitCode == 0;
    }));
    EXPECT_EQ(mkalz::ReadFile(Out() + "1/last.txt"), Bytes(big));
    EXPECT_EQ(mkalz::ReadFile(Out() + "8/last.txt"), Bytes(big));
}

// One large block-sorting entry with several jobs is decoded block by block on threads; what
// the user sees is what one job shows, also when the entry is damaged.
TEST_F(QuillCommand, OneLargeEntryOnSeveralJobs) {
    mkalz::Bytes content(2300000);
    std::uint32_t state = 7;
    for (std::uint8_t& byte : content) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    mkalz::Entry entry;
    entry.name = "noise.bin";
    entry.content = content;
    entry.method = 1;
    const mkalz::Bytes sound = mkalz::MakeArchive({entry});
    mkalz::Bytes damaged = sound;
    damaged[damaged.size() / 2] ^= 0x04;
    mkalz::WriteFile(scratch_ / "sound.alz", sound);
    mkalz::WriteFile(scratch_ / "damaged.alz", damaged);

    const QuillRun print = RunQuillCommand({"p", "-T", "3", scratch_ / "sound.alz", "noise.bin"});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_TRUE(Bytes(print.out) == content);
    for (const char* archive : {"sound.alz", "damaged.alz"}) {
        for (const char* command : {"t", "p"}) {
            const QuillRun one = RunQuillCommand({command, "-T", "1", scratch_ / archive});
            const QuillRun three = RunQuillCommand({command, "-T", "3", scratch_ / archive});
            EXPECT_EQ(three.exitCode, one.exitCode) << archive << " " << command;
            EXPECT_TRUE(three.out == one.out) << archive << " " << command;
            EXPECT_EQ(three.err, one.err) << archive << " " << command;
        }
    }
}

// A FIFO is no volume: were it opened as one, every command would wait for a writer.
TEST_F(QuillCommand, AFifoInAVolumesPlaceIsMissing) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    const std::size_t part = data.size() / 3;
    ScratchFolder gap;
    const auto names =
        mkalz::WriteVolumes(gap / "set.alz", mkalz::SplitVolumes(data, {part, part}));
    ASSERT_EQ(unlink(names[2].c_str()), 0);
    ASSERT_EQ(unlink(names[1].c_str()), 0);
    ASSERT_EQ(mkfifo(names[1].c_str(), 0600), 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"l", names[0]}, {"t", "-q", names[0]}, {"x", "-q", "-d", Out(), names[0]}}) {
        const QuillRun fifo = RunQuillCommand(args);
        EXPECT_NE(fifo.err.find("missing its next volume " + names[1] + ":"), std::string::npos)
            << args[0] << ": " << fifo.err;
    }
}

// Sets as Windows tools name them, a volume that is missing, and a later volume opened in
// place of the first: each says which file matters.
TEST_F(QuillCommand, VolumesAreFoundAndNamed) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    const std::size_t part = data.size() / 3;
    const auto volumes = mkalz::SplitVolumes(data, {part, part});

    ScratchFolder capitals;
    const auto written = mkalz::WriteVolumes(capitals / "SET.ALZ", volumes);
    for (std::size_t i = 1; i < written.size(); ++i) {
        std::string upper = written[i];
        upper[upper.size() - 3] = 'A';
        ASSERT_EQ(rename(written[i].c_str(), upper.c_str()), 0);
    }
    const QuillRun upper = RunQuillCommand({"t", "-q", capitals / "SET.ALZ"});
    EXPECT_EQ(upper.exitCode, 0) << upper.err;

    ScratchFolder gap;
    const auto names = mkalz::WriteVolumes(gap / "set.alz", volumes);
    ASSERT_EQ(unlink(names[2].c_str()), 0);
    const QuillRun missing = RunQuillCommand({"t", "-q", names[0]});
    EXPECT_GE(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("quill: " + names[0] + ": volume " + names[2] +
                               " is missing: testing the 4 entries before it\n"),
              std::string::npos)
        << missing.err;
    // A program reading the listing learns that it is short, and why.
    const QuillRun listed = RunQuillCommand({"l", "--json", names[0]});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.out.find("},\n  {\"incomplete\": true, \"reason\": \"volume " + names[2] +
                              " is missing\"}\n]\n"),
              std::string::npos)
        << listed.out;
    ASSERT_EQ(unlink(names[1].c_str()), 0);
    const QuillRun single = RunQuillCommand({"t", "-q", names[0]});
    EXPECT_NE(single.err.find("ends early, cut short or missing its next volume " + names[1] +
                              ": testing the 3 entries before the end\n"),
              std::string::npos)
        << single.err;
    const auto again = mkalz::WriteVolumes(gap / "set.alz", volumes);
    const QuillRun later = RunQuillCommand({"l", again[1]});
    EXPECT_EQ(later.exitCode, 9);
    EXPECT_NE(later.err.find("later volume of a set: open " + again[0]), std::string::npos)
        << later.err;
    ASSERT_EQ(unlink(again[0].c_str()), 0);
    const QuillRun orphan = RunQuillCommand({"l", again[1]});
    EXPECT_EQ(orphan.err.find("later volume"), std::string::npos) << orphan.err;
}

TEST_F(QuillCommand, MessagesSayWhy) {
    mkdir(Out().c_str(), 0777);
    // Files that are no archive get that one message: what the reader's checks said while
    // finding it out is no second fault.
    mkalz::WriteFile(scratch_ / "notes.txt", Bytes("plain text, no archive\n"));
    mkalz::WriteFile(scratch_ / "tiny.alz", Bytes("AL"));
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {scratch_ / "missing.alz", "can't open archive file: No such file or directory"},
        {Out(), "can't open archive file: Is a directory"},
        {scratch_ / "notes.txt", "not an ALZ archive"},
        {scratch_ / "tiny.alz", "not an ALZ archive"},
    };
    for (const Case& c : cases) {
        const QuillRun run = RunQuillCommand({"l", c.path});
        EXPECT_EQ(run.exitCode, 9);
        EXPECT_EQ(run.err, "quill: " + c.path + ": " + c.reason + "\n");
    }

    // The reader's check reports are its own business: shown with -v only, as what was checked.
    mkalz::Writer tail;
    tail.ArchiveHeader().Local(File("a.txt", "a")).Raw(Bytes("XYZ\x01garbage"));
    mkalz::WriteFile(scratch_ / "tail.alz", tail.Data());
    const QuillRun plain = RunQuillCommand({"t", scratch_ / "tail.alz"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err, "quill: " + scratch_ / "tail.alz" +
                             ": the archive ends early, cut short or missing its next volume " +
                             scratch_ / "tail.a00" + ": testing the entry before the end\n");
    const QuillRun verbose = RunQuillCommand({"--verbose", "t", scratch_ / "tail.alz"});
    EXPECT_NE(verbose.err.find("quill: the check of the archive's records failed "
                               "(torvex_archive.cpp, line "),
              std::string::npos)
        << verbose.err;
    EXPECT_EQ(verbose.err.find("torvex assert"), std::string::npos) << verbose.err;
    // One archive per call: a second one among the NAMEs is said to be one.
    const QuillRun two = RunQuillCommand({"t", scratch_ / "tail.alz", "other.ALZ"});
    EXPECT_EQ(two.exitCode, 11);
    EXPECT_NE(two.err.find("other.ALZ: no entry matches; quill works on one archive per call"),
              std::string::npos)
        << two.err;
    EXPECT_EQ(two.out, "");
    const QuillRun quiet = RunQuillCommand({"t", "-q", scratch_ / "tail.alz"});
    EXPECT_EQ(quiet.err.find("check"), std::string::npos) << quiet.err;
}

// A full disk behind standard output must not pass for a complete listing.
TEST_F(QuillCommand, FailedWritesToStandardOutputAreReported) {
    const std::string archive = Archive(SampleEntries());
    const std::vector<std::vector<std::string>> commands = {
        {"l", archive},
        {"l", "--json", archive},
        {"l", "-v", archive},
        {"t", archive},
        {"t", "-T", "2", archive},
        {"p", archive},
        {"x", "-d", Out(), archive},
        {"--help"},
    };
    for (const std::vector<std::string>& args : commands) {
        const QuillRun run = RunQuillCommand(args, {}, "/dev/full");
        std::string label;  // "--help" has no second word
        for (std::size_t i = 0; i < args.size() && i < 2; ++i)
            label += args[i] + " ";
        EXPECT_EQ(run.exitCode, 2) << label << "\n" << run.err;
        const std::string message = "quill: standard output: write failed: No space left on device";
        const std::size_t at = run.err.find(message);
        EXPECT_NE(at, std::string::npos) << label << "\n" << run.err;
        EXPECT_EQ(run.err.find(message, at + 1), std::string::npos) << label << ": reported once";
    }
    EXPECT_EQ(RunQuillCommand({"t", "-q", archive}, {}, "/dev/full").exitCode,
              0);  // nothing to say
}

// Names longer than the host's 255 bytes are listed, matched and extracted whole: cut, they
// would land at a prefix of their folders, and two of them could meet.
// Names of the greatest length, each 16,000 folders deep: what x keeps of the paths to order
// its workers grows with the names' length, not with its square (1.3 GB for these four once).
// A file where each path's first folder would go fails the entries at once, so that no tree
// deeper than any path the system takes whole is left to remove.
TEST_F(QuillCommand, DeepPathsCostMemoryByTheirLength) {
    std::vector<mkalz::Entry> entries;
    std::filesystem::create_directories(Out());
    for (const std::string top : {"0", "1", "2", "3"}) {
        std::string name = top + "\\";
        while (name.size() < 32760)
            name += "d\\";
        entries.push_back(File(name + "f", "deep"));
        mkalz::WriteFile(Out() + "/" + top, Bytes("in the way"));
    }
    const QuillRun run = RunQuillCommand({"x", "-q", "-d", Out(), Archive(entries)});
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
    EXPECT_LT(children.ru_maxrss, 256L * 1024) << "KiB at the peak of a child";
}

// A deflate entry costs quill its decoder's window, not the entry's size: a buffer of the whole
// entry is fresh memory for every byte of it, which costs more than decoding into it.
TEST_F(QuillCommand, ADeflateEntryCostsAWindowNotItsSize) {
#ifdef QUILL_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's memory would count against quill's";
#endif
    // Made in a scope of its own: what this process holds when it starts quill counts in the
    // child's peak until the child's program replaces it.
    const std::string archive = [this] {
        std::string content;
        for (int i = 0; content.size() < (128u << 20); ++i)
            content += "line " + std::to_string(i % 4096) + " of a large text\n";
        return Archive({File("large.txt", content, 2)});
    }();
    const QuillRun run = RunQuillCommand({"t", "-q", archive});
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_LT(children.ru_maxrss, 64L * 1024) << "KiB at the peak of a child";
}

// Names longer than the host's 255 bytes are listed, matched and extracted whole: cut, they
// would land at a prefix of their folders, and two of them could meet.
TEST_F(QuillCommand, LongNamesStayWhole) {
    // The parts add up to 100 + 1 + 100 + 1 + 104 = 306 bytes. The two names differ only in the
    // last three, so cut at 255 they would be the same. No single part exceeds 104 bytes, which
    // file systems accept.
    const std::string folders = std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
    const std::string first = folders + std::string(100, 'f') + ".txt";
    const std::string second = folders + std::string(100, 'f') + ".dat";
    const std::string archive = Archive({File(first, "one"), File(second, "two")});
    std::string shownFirst = first;
    std::replace(shownFirst.begin(), shownFirst.end(), '\\', '/');
    std::string shownSecond = second;
    std::replace(shownSecond.begin(), shownSecond.end(), '\\', '/');

    const QuillRun list = RunQuillCommand({"l", "--json", archive});
    EXPECT_EQ(JsonNames(list.out), (std::vector<std::string>{shownFirst, shownSecond}));
    // This pattern can match only if the end of the name has survived.
    const QuillRun print = RunQuillCommand({"p", archive, "*.dat"});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_EQ(print.out, "two");
    const QuillRun extract = RunQuillCommand({"x", "-d", Out(), archive});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(ReadWholeFile(Out() + "/" + shownFirst), "one");
    EXPECT_EQ(ReadWholeFile(Out() + "/" + shownSecond), "two");
}

// Entries too large to finish before a signal comes: stored data of 1 GiB each that takes no
// disk space, a hole in the archive file.
std::string HugeSparseArchive(const std::string& path, const std::vector<std::string>& names) {
    constexpr std::uint64_t HUGE_SIZE = std::uint64_t{1} << 30;
    mkalz::Writer start;
    // A small entry goes first and is soon done. Tests take its file as a sign that quill is at
    // work, and as one that must outlast the interrupt.
    start.ArchiveHeader().Local(File("small.txt", "small"));
    mkalz::WriteFile(path, start.Data());
    std::filesystem::path file(path);
    for (const std::string& name : names) {
        mkalz::Entry huge = File(name, "");
        // Empty raw data makes the writer put out the header alone, while the sizes set below it
        // claim 1 GiB.
        huge.rawData = mkalz::Bytes();
        huge.compressedSize = HUGE_SIZE;
        huge.uncompressedSize = HUGE_SIZE;
        const mkalz::Bytes header = mkalz::Writer().Local(huge).Data();
        const std::uintmax_t at = std::filesystem::file_size(file);
        // Growing the file makes room for the header and its data in one step. What is never
        // written stays a hole that reads as zeros.
        std::filesystem::resize_file(file, at + header.size() + HUGE_SIZE);
        // "r+b" opens the file for change and keeps its contents; "wb" would empty it and lose the
        // hole.
        FILE* out = std::fopen(path.c_str(), "r+b");
        fseeko(out, static_cast<off_t>(at), SEEK_SET);  // past 2 GiB on 32-bit builds too
        std::fwrite(header.data(), 1, header.size(), out);
        std::fclose(out);
    }
    return path;
}

std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a test for the prefix and
        // not for the text anywhere in the name.
        if (name.rfind(".quill-", 0) == 0) found.push_back(name);
    }
    return found;
}

// Files the process is writing into `folder`: those with a temporary name, and those that have
// no name yet, which only its open descriptors show.
std::size_t FilesBeingWritten(int pid, const std::string& folder) {
    namespace fs = std::filesystem;
    std::size_t count = TemporaryFiles(folder).size();
    // The links under /proc hold resolved paths, so the folder is made canonical before comparing.
    // On Linux a file opened without a name shows there as its folder, "/#" and a number.
    const std::string unnamed = fs::canonical(folder).string() + "/#";
    std::error_code error;
    // quill keeps running during the walk and may end or close a descriptor at any time. The
    // error_code forms turn that into an early stop or a skipped link where the others would
    // throw.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(it->path(), gone).string();
        if (!gone && target.rfind(unnamed, 0) == 0) ++count;
    }
    return count;
}

// An interrupted extraction ends with 128 + the signal and leaves no partial file, whichever
// worker was writing, and whether the files had a temporary name (-o) or none yet.
TEST_F(QuillCommand, SignalsLeaveNothingPartial) {
    const std::string archive =
        HugeSparseArchive(scratch_ / "huge.alz", {"huge-1.bin", "huge-2.bin"});
    struct Case {
        int signal;
        const char* jobs;
        std::size_t writing;  // files being written to wait for
        bool replace;         // -o: each of them has a temporary name
    };
    const Case cases[] = {
        {SIGINT, "1", 1, false},
        {SIGTERM, "1", 1, false},
        {SIGHUP, "1", 1, false},
        {SIGINT, "2", 2, false},
        {SIGTERM, "2", 2, false},
        {SIGTERM, "1", 1, true},
        {SIGINT, "2", 2, true},
        // A worker that ran out of entries (the one that wrote small.txt) while the others
        // write: the interrupt must not find it ended and not yet joined.
        {SIGINT, "3", 2, false},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(c.signal) + " -j " + c.jobs + (c.replace ? " -o" : "");
        ScratchFolder dir;
        std::vector<std::string> args = {"x", "-T", c.jobs, "-d", dir.Path(), archive};
        if (c.replace) args.push_back("-o");
        const int pid = StartQuill(args);
        bool started = false;
        for (int wait = 0; wait < 20000 && !started; ++wait) {
            started = Exists(dir / "small.txt") &&
                      FilesBeingWritten(pid, dir.Path()) == c.writing &&
                      (!c.replace || TemporaryFiles(dir.Path()).size() == c.writing);
            if (!started) usleep(500);
        }
        EXPECT_TRUE(started) << label;
        kill(pid, c.signal);
        EXPECT_EQ(WaitForQuill(pid), 128 + c.signal) << label;
        EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{}) << label;
        EXPECT_FALSE(Exists(dir / "huge-1.bin")) << label;
        EXPECT_FALSE(Exists(dir / "huge-2.bin")) << label;
        EXPECT_EQ(ReadWholeFile(dir / "small.txt"), "small") << label;  // finished: it stays
    }
}

TEST_F(QuillCommand, InterruptAtThePromptGivesEchoBack) {
    mkalz::Entry secret = File("secret.txt", "hidden text", 0);
    secret.password = "pw";
    const std::string archive = Archive({secret});
    // Starts as false, so the check below passes only if the terminal was really found with echo
    // on at the end.
    bool echo = false;
    // The key is pressed while quill waits for the password with echo off. Had quill just died
    // there, the user's shell would be left not showing what is typed.
    const QuillRun run = RunQuillOnTerminal({"x", "-d", Out(), archive}, {INTERRUPT_KEY}, &echo);
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out;
    EXPECT_TRUE(echo);
    EXPECT_FALSE(Exists(Out() + "/secret.txt"));
}

// The progress line must not stay on the terminal when the user stops quill.
TEST_F(QuillCommand, InterruptClearsTheProgressLine) {
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back("huge-" + std::to_string(i) + ".bin");
    const std::string archive = HugeSparseArchive(scratch_ / "huge.alz", names);
    const QuillRun run =
        RunQuillOnTerminal({"t", "-T", "1", archive}, {INTERRUPT_KEY}, nullptr, "B/s");
    EXPECT_EQ(run.exitCode, 128 + SIGINT);
    const std::size_t drawn = run.out.rfind("B/s");
    ASSERT_NE(drawn, std::string::npos) << run.out;
    // quill covers the line with spaces; wine's console, which draws what a program writes
    // in a screen of its own, sends the terminal an erase to the line's end for it instead.
    const std::string rest = run.out.substr(drawn);
    const bool covered = rest.find("\r" + std::string(30, ' ')) != std::string::npos;
    const bool erased = rest.find("\x1b[K") != std::string::npos;
    EXPECT_TRUE(covered || erased) << run.out;
}

TEST_F(QuillCommand, HelpExplainsEveryCommand) {
    const QuillRun general = RunQuillCommand({"--help"});
    for (const char* word : {"  l ", "  t ", "  x ", "  p ", "QUILL_PASSWORD", "82"}) {
        EXPECT_NE(general.out.find(word), std::string::npos) << word;
    }
    const QuillRun extract = RunQuillCommand({"x", "--help"});
    EXPECT_EQ(extract.exitCode, 0);
    for (const char* word : {"-d DIR", "-o", "-n", "-j", "symbolic link"}) {
        EXPECT_NE(extract.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(RunQuillCommand({"help", "x"}).out, extract.out);
    const QuillRun usage = RunQuillCommand({"x"});
    EXPECT_NE(usage.err.find("quill --help"), std::string::npos);
}

// ---- several entries at once (-j)
// ------------------------------------------------------------

// Text that compresses like real text but differs by seed.
std::string Noise(std::size_t size, std::uint32_t seed) {
    static const char* const WORDS[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ",
                                        "zeta ",  "eta ",  "theta\n", "iota ",  "kappa "};
    std::string out;
    // The multiplier sets neighbouring seeds far apart, and the 1 keeps the state from being 0 for
    // seed 0. The same seed gives the same text each time.
    std::uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        // The word is chosen from the higher bits, as the lowest ones of this generator repeat
        // quickly.
        out += WORDS[(state >> 16) % 10];
        if ((state >> 8) % 7 == 0) out += std::to_string(state % 1000);
    }
    // The last word may overshoot, so the text is cut to exactly the size asked for.
    out.resize(size);
    return out;
}

// Many entries, a slow one first so that later ones finish before it, and every kind of
// outcome among them: CRC failure, a password entry, an unknown method, a traversal name,
// two files of one name, and a file whose name is a folder of a later entry.
std::vector<mkalz::Entry> ManyEntries() {
    const std::string big = Noise(1 << 20, 99);
    // The first file comes before the entry for its own folder, so the folder has to be made for
    // the file and then accepted when its entry arrives.
    std::vector<mkalz::Entry> entries = {File("big/first.txt", big, 1), Folder("big\\")};
    entries.push_back(File("dup.txt", big, 2));
    entries.push_back(File("clash", big, 2));
    for (std::uint32_t i = 0; i < 24; ++i) {
        // Sizes run from 1000 bytes for i = 0 to 70000 for i = 23, so with several jobs the
        // entries finish out of step.
        entries.push_back(File("many\\f" + std::to_string(i) + ".txt", Noise(1000 + 3000 * i, i),
                               static_cast<std::uint8_t>(i % 3)));
    }
    mkalz::Entry badCrc = File("many/bad.txt", Noise(20000, 7), 1);
    badCrc.crc = 1;
    mkalz::Entry locked = File("locked.txt", Noise(5000, 8), 2);
    locked.password = "pw";
    // Places the failures among the good files: bad.txt goes between f5 and f6, then locked.txt
    // between f9 and f10. The second position counts bad.txt, so the order of these two lines
    // matters.
    entries.insert(entries.begin() + 10, badCrc);
    entries.insert(entries.begin() + 15, locked);
    entries.push_back(File("odd.bin", "unknown method", 7));
    entries.push_back(File("../escape.txt", "out", 0));
    entries.push_back(File("dup.txt", "second", 0));
    entries.push_back(File("dup.txt", "third", 0));  // follows the second within one run
    // clash is already a file by then, so this entry asks for a folder of the same name. Its
    // outcome depends on the order of writing, which has to be the archive's for any number of
    // jobs.
    entries.push_back(File("clash/inner.txt", "inner", 0));
    // Harmless in an empty folder. Where the test has put a link named link, this entry must not
    // be written through it.
    entries.push_back(File("link/evil.txt", "evil", 0));
    return entries;
}

// Everything under `root`, without following links: path -> what it is and holds.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a folder and its target lost.
        if (it->is_symlink()) {
            tree[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "folder";
        } else {
            // The content itself is the value, so two equal maps mean the same names, kinds and
            // bytes.
            tree[name] = ReadWholeFile(it->path().string());
        }
    }
    return tree;
}

// Takes the reader's check reports out of `err` and returns them sorted.
std::vector<std::string> ReaderReports(std::string* err) {
    std::vector<std::string> reports;
    std::string rest;
    std::size_t start = 0;
    for (std::size_t end; (end = err->find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = err->substr(start, end + 1 - start);
        if (line.rfind("quill: the check of", 0) == 0) {
            reports.push_back(line);
        } else {
            rest += line;
        }
    }
    *err = rest + err->substr(start);
    std::sort(reports.begin(), reports.end());
    return reports;
}

TEST_F(QuillCommand, JobsGiveTheSameResultAsOne) {
    const std::string archive = Archive(ManyEntries());
    const std::string outside = scratch_ / "outside";
    mkdir(outside.c_str(), 0777);
    // A used folder: a file to keep or replace, and a link that must not be followed.
    const auto used = [&](const std::string& dir) {
        mkdir(dir.c_str(), 0777);
        mkdir((dir + "/many").c_str(), 0777);
        mkalz::WriteFile(dir + "/many/f3.txt", Bytes("old"));
        ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    };
    struct Case {
        std::vector<std::string> args;  // DIR is added to x
        std::function<void(const std::string&)> prepare;
        int exitCode;
    };
    const Case cases[] = {
        {{"t"}, nullptr, 82},
        {{"t", "-q"}, nullptr, 82},
        {{"t", "-P", "pw"}, nullptr, 81},
        {{"t", "-Pwrong", "many/*", "locked*"}, nullptr, 82},
        {{"t", "many/f1*"}, nullptr, 0},
        {{"x"}, nullptr, 82},
        {{"x", "-q", "-P", "pw"}, nullptr, 81},
        {{"x", "-P", "pw"}, used, 81},
        {{"x", "-o"}, used, 82},
        {{"x", "-n", "-q"}, used, 82},
        {{"x", "-j", "-P", "pw"}, nullptr, 81},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& word : c.args)
            label += word + " ";
        std::vector<QuillRun> runs;
        std::vector<std::map<std::string, std::string>> trees;
        for (const char* jobs : {"1", "4"}) {
            ScratchFolder dir;
            const std::string out = dir / "out";
            if (c.prepare) c.prepare(out);
            std::vector<std::string> args = {c.args[0], "-T", jobs, archive};
            args.insert(args.end(), c.args.begin() + 1, c.args.end());
            if (c.args[0] == "x") args.insert(args.end(), {"-d", out});
            runs.push_back(RunQuillCommand(args));
            // x's summary names the folder, which differs between the runs.
            std::string& text = runs.back().out;
            for (std::size_t at = text.find(out); at != std::string::npos; at = text.find(out))
                text.replace(at, out.size(), "DIR");
            trees.push_back(c.args[0] == "x" ? Tree(out) : std::map<std::string, std::string>{});
        }
        EXPECT_EQ(runs[0].exitCode, c.exitCode) << label << runs[0].err;
        EXPECT_EQ(runs[1].exitCode, runs[0].exitCode) << label;
        EXPECT_EQ(runs[1].out, runs[0].out) << label;
        // The reader's own check reports reach standard error when they happen, not with
        // their entry's lines; they are compared as a set.
        EXPECT_EQ(ReaderReports(&runs[1].err), ReaderReports(&runs[0].err)) << label;
        EXPECT_EQ(runs[1].err, runs[0].err) << label;
        EXPECT_TRUE(trees[1] == trees[0]) << label;
        for (const auto& [name, content] : trees[1]) {
            EXPECT_EQ(name.find(".quill-"), std::string::npos) << label << name;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(QuillCommand, JobsCountMustBeAPositiveNumber) {
    const std::string archive = Archive({File("a.txt", "a")});
    const std::vector<std::vector<std::string>> refused = {
        {"t", "-T", "0", archive},      {"t", "-T0", archive},
        {"t", "--jobs=0", archive},     {"t", "-T", "two", archive},
        {"t", archive, "-T"},           {"t", "-T", "-1", archive},
        {"t", "-T", "99999", archive},  {"x", "-T", "0", archive},
        {"x", "--jobs", "x", archive},  {"l", "-T", "2", archive},
        {"p", "-T0", archive, "a.txt"},
    };
    for (const std::vector<std::string>& args : refused) {
        const QuillRun run = RunQuillCommand(args);
        EXPECT_EQ(run.exitCode, 10) << args[1] << " " << args[2];
        EXPECT_EQ(run.out, "") << args[1] << " " << args[2];
    }
}

TEST_F(QuillCommand, PromptComesOnceBeforeTheWorkersStart) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(File("s" + std::to_string(i) + ".txt", Noise(40000, i), 1));
        entries.back().password = "typed-pw";
    }
    const std::string archive = Archive(entries);
    struct Case {
        std::vector<std::string> typed;
        int exitCode;
        std::size_t prompts;
    };
    const Case cases[] = {
        {{"typed-pw"}, 0, 1},
        {{"first-try", "typed-pw"}, 0, 2},
        {{"no-1", "no-2", "no-3"}, 82, 3},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        const QuillRun run =
            RunQuillOnTerminal({"x", "-T", "3", "-d", dir.Path(), archive}, c.typed);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        std::size_t prompts = 0;
        for (std::size_t at = run.out.find("Password for"); at != std::string::npos;
             at = run.out.find("Password for", at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, c.prompts) << run.out;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "s" + std::to_string(i) + ".txt";
            EXPECT_EQ(Exists(dir / name), c.exitCode == 0) << name;
        }
    }
}

// ---- archives read as a stream -------------------------------------------------------------

// Writes `data` into the FIFO from a process of its own, which it returns: a thread would do,
// but a process that forks while another of its threads waits in a system call deadlocks under
// qemu-i386, which runs the 32-bit tests.
pid_t WriteIntoFifo(const std::string& fifo, const mkalz::Bytes& data) {
    const pid_t writer = fork();
    if (writer != 0) return writer;
    std::signal(SIGPIPE, SIG_IGN);  // quill may stop reading before the end
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < data.size();) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    _exit(0);
}

// quill run with standard input on a pipe, into which the test writes `data`.
QuillRun RunQuillOnPipe(const std::vector<std::string>& args, const mkalz::Bytes& data,
                        const std::vector<std::string>& environment = {}) {
    ScratchFolder fifoFolder;
    const std::string fifo = fifoFolder / "pipe";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = WriteIntoFifo(fifo, data);
    QuillRun run = RunQuillWithInput(args, fifo, environment);
    // A command refused before it read anything leaves the writer waiting for a reader.
    if (waitpid(writer, nullptr, WNOHANG) == 0) {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        waitpid(writer, nullptr, 0);
        if (fd >= 0) close(fd);
    }
    return run;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

// Every entry of every method, one of them larger than what a stream holds at once, and the
// locked ones with their password: l, t, x and p on a pipe give what they give on the file.
TEST_F(QuillCommand, APipedArchiveIsReadAsAStream) {
    std::vector<mkalz::Entry> entries = SampleEntries();
    entries.push_back(File("big.dat", Repeat("a block-sorted line of some length\n", 90000), 1));
    mkalz::Entry locked = File("locked.txt", Repeat("locked text\n", 3000), 2);
    locked.password = "pw";
    entries.push_back(locked);
    const std::string archive = Archive(entries);
    const mkalz::Bytes data = mkalz::ReadFile(archive);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"l"},
                                               {"l", "-v"},
                                               {"l", "--json"},
                                               {"t", "-P", "pw"},
                                               {"t", "--json", "-P", "pw"},
                                               {"p", "-P", "pw"},
                                               {"p", "docs/*"}}) {
        std::vector<std::string> onFile = command;
        std::vector<std::string> onPipe = command;
        onFile.push_back(archive);
        onPipe.push_back("-");
        const QuillRun file = RunQuillCommand(onFile);
        const QuillRun pipe = RunQuillOnPipe(onPipe, data);
        EXPECT_EQ(pipe.exitCode, file.exitCode) << command[0] << ": " << pipe.err;
        EXPECT_EQ(pipe.out, Replaced(file.out, archive, "standard input")) << command[0];
        // l -v says how the charset was chosen, which for a stream is by the names so far.
        EXPECT_EQ(pipe.err, Replaced(file.err, "their bytes", "the names as they came"))
            << command[0];
    }
    const QuillRun extracted = RunQuillOnPipe({"x", "-q", "-P", "pw", "-d", Out(), "-"}, data);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    for (const mkalz::Entry& entry : entries) {
        if (entry.attributes & 0x10) continue;
        const std::string name = Replaced(entry.name, "\\", "/");
        const std::string path = Out() + "/" + (name[0] == '\xC7' ? HANGUL_UTF8 + ".txt" : name);
        EXPECT_TRUE(mkalz::ReadFile(path) == entry.content) << name;
    }
    // Without the password the locked entry is skipped, as from the file.
    const QuillRun skipped = RunQuillOnPipe({"t", "-"}, data);
    EXPECT_EQ(skipped.exitCode, 82);
    EXPECT_NE(skipped.out.find("locked.txt  skipped: encrypted, and no password"),
              std::string::npos)
        << skipped.out;
}

// What a stream cannot tell apart: a cut archive and the first volume of a split set. The
// entries before the end are worked on, and one message says what to do.
TEST_F(QuillCommand, AStreamThatEndsEarlySaysWhatToDo) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    const auto volumes = mkalz::SplitVolumes(data, {data.size() / 2});
    const QuillRun split = RunQuillOnPipe({"t", "-"}, volumes[0]);
    EXPECT_EQ(split.exitCode, 2) << split.err;  // the entry cut in two fails
    EXPECT_NE(split.err.find("standard input: the archive ends early after its first"),
              std::string::npos)
        << split.err;
    EXPECT_NE(split.err.find("first volume of a split set, which can't be read as a stream; "
                             "give quill the first volume's file name"),
              std::string::npos)
        << split.err;
    const QuillRun json = RunQuillOnPipe({"l", "--json", "-"}, volumes[0]);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find("{\"incomplete\": true, \"reason\": \"the archive ends early"),
              std::string::npos)
        << json.out;
    const QuillRun none = RunQuillOnPipe({"l", "-"}, Bytes("not an archive at all"));
    EXPECT_EQ(none.exitCode, 9);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "quill: standard input: not an ALZ archive\n");
}

// The mount and c read entries in any order, and x -s must see every name first: each says so
// and reads nothing.
TEST_F(QuillCommand, WhatNeedsAFileRefusesAStream) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"c", "-", Out() + ".zip"}, {"mount", "-", Out()}, {"x", "-s", "-d", Out(), "-"}}) {
        const QuillRun run = RunQuillOnPipe(args, data);
        EXPECT_EQ(run.exitCode, 10) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("standard input is a stream, read once from front to back; save "
                               "it to a file"),
                  std::string::npos)
            << run.err;
    }
}

// "-" on a terminal would wait for an archive typed in: it is refused at once.
TEST_F(QuillCommand, StandardInputOnATerminalIsNoArchive) {
    const QuillRun run = RunQuillOnTerminal({"l", "-"}, {});
    EXPECT_EQ(run.exitCode, 9) << run.out;
    // "a terminal", "a console" under Windows; a console of wine wraps at 80 columns.
    EXPECT_NE(run.out.find("standard input: can't open archive file: it is a "), std::string::npos)
        << run.out;
}

// Named pipes and the files that stand for a descriptor (/dev/stdin, what <(...) gives) are
// streams as "-" is; a FIFO in the place of a later volume still counts as missing
// (AFifoInAVolumesPlaceIsMissing).
TEST_F(QuillCommand, FifosAndDescriptorFilesAreStreams) {
    const mkalz::Bytes data = mkalz::MakeArchive(SampleEntries());
    const std::string archive = Archive(SampleEntries());
    const QuillRun file = RunQuillCommand({"l", archive});
    const QuillRun devStdin = RunQuillOnPipe({"l", "/dev/stdin"}, data);
    EXPECT_EQ(devStdin.exitCode, 0) << devStdin.err;
    EXPECT_EQ(devStdin.out, file.out);
    const std::string fifo = scratch_ / "named";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = WriteIntoFifo(fifo, data);
    const QuillRun named = RunQuillCommand({"t", "-q", fifo});
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(named.exitCode, 0) << named.err;
}

}  // namespace
