// End to end through the host stand-in: mkalz writes the archives, morvane-host loads the
// built plugin module and drives it as the host does, in both character forms. What comes
// out (the listing, the per-entry verdicts, the exit status and the files) is compared with
// what went into the archive.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host_expected.h"
#include "host_fixtures.h"
#include "large_archive.h"
#include "mkalz.h"

#ifndef QUILL_EMULATOR
#define QUILL_EMULATOR ""
#endif

namespace {

using mkalz::Bytes;
using mkalz::Entry;

struct HostRun {
    int status;
    std::string output;    // standard output: the host's records, one per line
    int checkReports = 0;  // the reader's check reports, which the host sets aside on stderr
    std::string errors;    // standard error, the reports among it
};

// The plugin prints the reader's failed internal checks on its standard output, which the
// host turns to standard error; their line numbers are the reader's business, so they are
// counted rather than compared.
int CountCheckReports(const std::string& errors) {
    std::istringstream lines(errors);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("torvex assert at file:", 0) == 0) ++count;
    }
    return count;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// `shell` runs first in the same shell, e.g. to set limits.
HostRun RunHost(const std::vector<std::string>& arguments, const char* tz = "UTC",
                const std::string& shell = "") {
    char errors[] = "/tmp/quill-host-err-XXXXXX";
    const int errorsFd = mkstemp(errors);
    if (errorsFd >= 0) close(errorsFd);
    std::string command = shell + "TZ=" + std::string(tz) + " exec ";
    if (QUILL_EMULATOR[0] != 0) command += Quote(QUILL_EMULATOR) + " ";
    command += Quote(MORVANE_HOST_PATH);
    for (const std::string& argument : arguments)
        command += " " + Quote(argument);
    command += " 2>" + Quote(errors);
    FILE* pipe = popen(command.c_str(), "r");
    HostRun run{-1, "", 0, ""};
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    run.checkReports = CountCheckReports(run.errors);
    unlink(errors);
    return run;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

Entry File(const std::string& name, const std::string& text, std::uint8_t method) {
    return mkalz::TextEntry(name, text, method);
}

// The character form, and the plugin: the module built next to morvane-host, or (on 32-bit
// x86) the shipped Windows DLL, which must give exactly the same results.
struct HostCase {
    bool wide;
    const char* plugin;  // null for the default
};

// Test names show the case, not the record's bytes.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << (c.wide ? "wide, " : "ANSI, ") << (c.plugin != nullptr ? c.plugin : "default plugin");
}

class MorvaneHost : public ::testing::TestWithParam<HostCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quill-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf " + Quote(root_);
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The form and plugin under test go first on the command line.
    std::vector<std::string> Args(std::vector<std::string> rest) const {
        if (GetParam().plugin != nullptr)
            rest.insert(rest.begin(), {"--plugin", GetParam().plugin});
        if (GetParam().wide) rest.insert(rest.begin(), "--wide");
        return rest;
    }

    std::string Write(const std::string& name, const Bytes& archive) {
        const std::string path = root_ + "/" + name;
        mkalz::WriteFile(path, archive);
        return path;
    }

    std::string MakeDir(const std::string& name) {
        const std::string path = root_ + "/" + name;
        mkdir(path.c_str(), 0777);
        return path;
    }

    void ExpectMixedExtracted(const std::string& out) {
        // Every entry's content, under its name converted to UTF-8.
        const std::vector<Entry> entries = MixedEntries();
        const char* names[] = {HOST_LONG_NAME_UTF8, "sorted.txt", "deflated.txt",
                               HOST_KOREAN_NAME_UTF8};
        for (int i = 0; i < 4; ++i) {
            const Bytes& content = entries[static_cast<std::size_t>(i) + 1].content;
            EXPECT_EQ(ReadText(out + "/" + names[i]), std::string(content.begin(), content.end()))
                << names[i];
        }
    }

    std::string root_;
};

TEST_P(MorvaneHost, ListsAndExtractsEveryMethod) {
    const std::string archive = Write("mixed.alz", mkalz::MakeArchive(MixedEntries()));
    const HostRun list = RunHost(Args({"list", archive}));
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, MIXED_LISTING);

    const std::string out = MakeDir("out");
    const HostRun extract = RunHost(Args({"extract", archive, out}));
    EXPECT_EQ(extract.status, 0);
    EXPECT_EQ(extract.output, MIXED_VERDICTS);
    ExpectMixedExtracted(out);
}

TEST_P(MorvaneHost, ReadsAMultiVolumeSetUnderANonAsciiFolder) {
    const std::string folder = MakeDir("\xC3\xA4rchiv \xED\x8F\xB4\xEB\x8D\x94");  // "ärchiv 폴더"
    const Bytes data = mkalz::MakeArchive(MixedEntries());
    const auto volumes = mkalz::SplitVolumes(data, {data.size() / 3, data.size() / 3});
    const std::vector<std::string> names = mkalz::WriteVolumes(folder + "/set.alz", volumes);
    ASSERT_EQ(names.size(), 3u);

    const HostRun list = RunHost(Args({"list", names[0]}));
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, MIXED_LISTING);
    const std::string out = MakeDir("out");
    EXPECT_EQ(RunHost(Args({"extract", names[0], out})).status, 0);
    ExpectMixedExtracted(out);
}

// A FIFO in a volume's place is a missing volume, not a file to wait on for a writer.
TEST_P(MorvaneHost, AFifoIsNoVolume) {
    const Bytes data = mkalz::MakeArchive(MixedEntries());
    const std::vector<std::string> names =
        mkalz::WriteVolumes(root_ + "/set.alz", mkalz::SplitVolumes(data, {data.size() / 2}));
    ASSERT_EQ(unlink(names[1].c_str()), 0);
    const HostRun missing = RunHost(Args({"list", names[0]}));
    ASSERT_EQ(mkfifo(names[1].c_str(), 0600), 0);
    const HostRun fifo = RunHost(Args({"list", names[0]}));
    EXPECT_EQ(fifo.status, missing.status);
    EXPECT_EQ(fifo.output, missing.output);
}

TEST_P(MorvaneHost, TimesAreShownInUtcFromTheLocalStamp) {
    const std::string archive = Write("t.alz", mkalz::MakeArchive({File("t", "t", 0)}));
    const HostRun list = RunHost(Args({"list", archive}), "Asia/Seoul");
    EXPECT_EQ(list.output, "F\t1\t2025-04-12 04:25:26\tt\n");
}

// The host reuses one record for every entry: a stamp that does not convert shows as time
// zero, not as the time of the entry before it.
TEST_P(MorvaneHost, AnImpossibleTimeIsNotThePreviousEntrys) {
    Entry dated = File("a.txt", "a", 0);
    dated.dosDateTime = 0xEF9F0000u;  // 2099-12-31 00:00:00
    Entry undated = File("b.txt", "b", 0);
    undated.dosDateTime = 0;
    const std::string archive = Write("times.alz", mkalz::MakeArchive({dated, undated}));
    const HostRun list = RunHost(Args({"list", archive}));
    EXPECT_EQ(list.output, "F\t1\t2099-12-31 00:00:00\ta.txt\nF\t1\t1601-01-01 00:00:00\tb.txt\n");
}

TEST_P(MorvaneHost, ExitStatusTellsWhatWentWrong) {
    const std::string damaged = Write("damaged.alz", DamagedArchive());
    const std::string crc = Write("crc.alz", CrcFailureArchive());
    const std::string notAlz = Write("plain.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string broken = Write("broken.alz", Bytes{'A', 'L', 'Z', 1, 0xFF});

    struct Case {
        const char* what;
        std::string archive;
        int listStatus;
        std::string listing;
        int extractStatus;
        std::string verdicts;
    };
    const Case cases[] = {
        {"records break after two entries", damaged, 0, DAMAGED_LISTING, 0, DAMAGED_VERDICTS},
        {"CRC mismatch", crc, 0, CRC_LISTING, 2, CRC_VERDICTS},
        {"not an archive", notAlz, 3, "", 3, ""},
        {"signature, then nothing readable", broken, 4, "", 4, ""},
        {"missing file", root_ + "/missing.alz", 3, "", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun list = RunHost(Args({"list", c.archive}));
        EXPECT_EQ(list.status, c.listStatus);
        EXPECT_EQ(list.output, c.listing);  // the reports, if any, are not among the records
        const std::string out = MakeDir(std::string("out-") + std::to_string(&c - cases));
        const HostRun extract = RunHost(Args({"extract", c.archive, out}));
        EXPECT_EQ(extract.status, c.extractStatus);
        EXPECT_EQ(extract.output, c.verdicts);
    }
    EXPECT_GT(RunHost(Args({"list", damaged})).checkReports, 0);
    EXPECT_FALSE(Exists(root_ + "/out-1/bad.txt")) << "a failed entry leaves no file";
    EXPECT_EQ(ReadText(root_ + "/out-1/ok"), "ok");
}

TEST_P(MorvaneHost, NothingLandsOutsideTheFolder) {
    const std::string out = MakeDir("out");
    const std::string outside = MakeDir("outside");
    ASSERT_EQ(symlink(outside.c_str(), (out + "/link").c_str()), 0);
    const std::string archive = Write("evil.alz", mkalz::MakeArchive({
                                                      File("../escape.txt", "x", 0),
                                                      File("a/../../escape2.txt", "x", 0),
                                                      File("/abs.txt", "abs", 0),
                                                      File("C:\\drive\\d.txt", "drive", 0),
                                                      File("back\\slash.txt", "slash", 0),
                                                      File("link/through.txt", "x", 0),
                                                      File("link", "x", 0),
                                                  }));
    const HostRun extract = RunHost(Args({"extract", archive, out}));
    EXPECT_EQ(extract.status, 2);
    EXPECT_EQ(extract.output,
              "failed ../escape.txt\nfailed a/../../escape2.txt\nok /abs.txt\n"
              "ok C:\\drive\\d.txt\nok back\\slash.txt\nfailed link/through.txt\nok link\n");
    EXPECT_EQ(ReadText(out + "/abs.txt"), "abs");
    EXPECT_EQ(ReadText(out + "/drive/d.txt"), "drive");
    EXPECT_EQ(ReadText(out + "/back/slash.txt"), "slash");
    EXPECT_FALSE(Exists(root_ + "/escape.txt"));
    EXPECT_FALSE(Exists(root_ + "/escape2.txt"));
    EXPECT_FALSE(Exists(outside + "/through.txt"));
    // The link itself was replaced by a file, never written through.
    EXPECT_EQ(ReadText(out + "/link"), "x");
    EXPECT_FALSE(Exists(outside + "/link"));
}

// One record per line, whatever the names hold: a newline must not forge a second record,
// nor an escape sequence reach the terminal.
TEST_P(MorvaneHost, ControlCharactersInNamesAreEscaped) {
    const std::string archive = Write("odd.alz", mkalz::MakeArchive({
                                                     File("two\nF\t1\tforged", "a", 0),
                                                     File("bell\a\x1B[2J\x7F.txt", "b", 0),
                                                 }));
    const HostRun list = RunHost(Args({"list", archive}));
    EXPECT_EQ(list.output,
              "F\t1\t2025-04-12 13:25:26\ttwo\\x0AF\\x091\\x09forged\n"
              "F\t1\t2025-04-12 13:25:26\tbell\\x07\\x1B[2J\\x7F.txt\n");
    const std::string out = MakeDir("out");
    const HostRun extract = RunHost(Args({"extract", archive, out}));
    EXPECT_EQ(extract.output, "ok two\\x0AF\\x091\\x09forged\nok bell\\x07\\x1B[2J\\x7F.txt\n");
    EXPECT_EQ(ReadText(out + "/two\nF\t1\tforged"), "a");  // the file keeps its real name
}

// A write that fails part way (here the file size limit) leaves no partial file and no
// temporary one; the entries that fit are written.
TEST_P(MorvaneHost, FailedWriteLeavesNothing) {
    const std::string archive =
        Write("big.alz", mkalz::MakeArchive({File("big.bin", std::string(20000, 'x'), 2),
                                             File("small.txt", "small", 0)}));
    const std::string out = MakeDir("out");
    const HostRun extract =
        RunHost(Args({"extract", archive, out}), "UTC", "trap '' XFSZ; ulimit -f 8; ");
    EXPECT_EQ(extract.status, 2);
    EXPECT_EQ(extract.output, "failed big.bin\nok small.txt\n");
    EXPECT_EQ(ReadText(out + "/small.txt"), "small");
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(out))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"small.txt"});
}

// The size in the host's record is the archive's claim. A 32-bit host cannot hold one near
// 4 GiB: that entry fails with a message and the run goes on. The CRC is wrong too, so a host
// that can hold the claim fails the entry on the check instead of writing 4 GiB, and the
// claim costs it only the pages the plugin wrote: an allocator that fills what it hands out
// (the sanitizers' do) once took 6 GB here and had CI runs killed for memory.
TEST_P(MorvaneHost, AClaimedSizeNearFourGiBFailsOnlyItsEntry) {
    Entry huge = File("huge.bin", "x", 0);
    huge.uncompressedSize = 0xFFFFFFF0u;
    huge.crc = 0;
    const std::string archive =
        Write("huge.alz", mkalz::MakeArchive({huge, File("small.txt", "small", 0)}));
    const std::string out = MakeDir("out");
    const HostRun extract = RunHost(Args({"extract", archive, out}));
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "KiB at the peak of a child";
    EXPECT_EQ(extract.status, 2) << extract.errors;
    EXPECT_EQ(extract.output, "failed huge.bin\nok small.txt\n");
    EXPECT_EQ(ReadText(out + "/small.txt"), "small");
    EXPECT_FALSE(Exists(out + "/huge.bin"));
    if (sizeof(void*) == 4) {
        EXPECT_NE(extract.errors.find("no room for the 4294967280 bytes of huge.bin"),
                  std::string::npos)
            << extract.errors;
    }
}

// The host sizes each buffer by fileSize, the low half of the recorded size: an entry of
// 4 GiB and 11 bytes gets an 11-byte buffer. It must fail, not land as its first 11 bytes.
TEST_P(MorvaneHost, AnEntryLongerThanItsFileSizeFailsInsteadOfLandingCut) {
    Entry past = File("past.txt", "more than eleven bytes", 1);
    past.sizeWidth = 8;
    past.uncompressedSize = (1ull << 32) + 11;
    const std::string archive =
        Write("past.alz", mkalz::MakeArchive({past, File("small.txt", "small", 0)}));
    const std::string out = MakeDir("out");
    const HostRun extract = RunHost(Args({"extract", archive, out}));
    EXPECT_EQ(extract.status, 2) << extract.errors;
    EXPECT_EQ(extract.output, "failed past.txt\nok small.txt\n");
    EXPECT_FALSE(Exists(out + "/past.txt"));
}

// The host writes the whole buffer it sized by the record, so an entry that gives fewer bytes
// than recorded fails even with the CRC right for the bytes there are: the rest would land as
// zeros. A recorded 4 GiB more than the data has the data's size in its low half.
TEST_P(MorvaneHost, AnEntryShorterThanRecordedFails) {
    for (const std::uint8_t method : {0, 1, 2}) {
        for (const std::uint64_t recorded :
             {std::uint64_t{1000}, std::uint64_t{(1ull << 32) + 10}}) {
            Entry shortEntry = File("short.txt", "0123456789", method);
            shortEntry.sizeWidth = 8;
            shortEntry.uncompressedSize = recorded;
            const std::string archive =
                Write("short.alz", mkalz::MakeArchive({shortEntry, File("small.txt", "small", 0)}));
            const std::string out =
                root_ + "/out" + std::to_string(method) + "_" + std::to_string(recorded);
            mkdir(out.c_str(), 0777);
            const HostRun extract = RunHost(Args({"extract", archive, out}));
            EXPECT_EQ(extract.status, 2) << "method " << int(method) << " recorded " << recorded;
            EXPECT_EQ(extract.output, "failed short.txt\nok small.txt\n")
                << "method " << int(method) << " recorded " << recorded;
            EXPECT_FALSE(Exists(out + "/short.txt"));
        }
    }
}

TEST_P(MorvaneHost, ListsAVolumePastFourGiB) {
    // The host's record holds the low half of a size; the entry past the mark still lists.
    const std::string archive = root_ + "/large.alz";
    ASSERT_GT(WriteLargeSparseArchive(archive), 0u);
    const HostRun list = RunHost(Args({"list", archive}));
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, std::string("F\t16\t2025-04-12 13:25:26\t") + LARGE_FIRST_NAME +
                               "\nF\t29\t2025-04-12 13:25:26\t" + LARGE_SECOND_NAME + "\n");
}

std::string CaseName(const ::testing::TestParamInfo<HostCase>& param) {
    return param.param.wide ? "Wide" : "Ansi";
}

INSTANTIATE_TEST_SUITE_P(BothForms, MorvaneHost,
                         ::testing::Values(HostCase{false, nullptr}, HostCase{true, nullptr}),
                         CaseName);
#if defined(QUILL_PLUGIN_DLL)
INSTANTIATE_TEST_SUITE_P(ShippedDll, MorvaneHost,
                         ::testing::Values(HostCase{false, QUILL_PLUGIN_DLL},
                                           HostCase{true, QUILL_PLUGIN_DLL}),
                         CaseName);
#endif

}  // namespace
