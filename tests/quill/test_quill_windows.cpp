// quill.exe under wine, driven from Linux: the archives come from mkalz, and what lands on
// disk is looked at from outside Windows, where a name Windows reads as a device, a stream or
// another drive cannot hide anything. The Linux build of the same sources runs beside it, and
// both must say the same thing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mkalz.h"
#include "quill_entries.h"
#include "quill_runner.h"

#ifndef QUILL_LINUX_BINARY
#error "QUILL_LINUX_BINARY must name the Linux build of quill"
#endif

namespace {

namespace fs = std::filesystem;

const std::string HANGUL_CP949 = "\xC7\xD1\xB1\xDB";  // 한글

// Every regular file under `folder`, by its path below it, with its content.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files[fs::relative(item.path(), folder).string()] = ReadWholeFile(item.path());
        }
    }
    return files;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// wine's C: drive.
std::string DriveC() {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    return (prefix != nullptr ? std::string(prefix)
                              : std::string(home ? home : "") + "/.wine-quillmark") +
           "/drive_c";
}

class QuillWindows : public ::testing::Test {
  protected:
    std::string Archive(const std::vector<mkalz::Entry>& entries,
                        const std::string& name = "test.alz") {
        const std::string path = scratch_ / name;
        mkalz::WriteFile(path, mkalz::MakeArchive(entries));
        return path;
    }

    ScratchFolder scratch_;
};

// Names that would leave the folder, open a device or a stream, or be another name to Windows:
// every entry's data lands in a file inside the folder, with a warning, and nothing appears
// anywhere else: not beside the folder, not on C:, not through Z: (wine's way to /).
TEST_F(QuillWindows, EveryNameLandsInsideTheFolder) {
    const std::string beside = scratch_.Path().substr(1);  // the scratch folder from Z:\ on
    std::string besideWindows = beside;
    std::replace(besideWindows.begin(), besideWindows.end(), '/', '\\');
    const std::string marker = "quill-escape-" + std::to_string(getpid());
    const std::vector<std::string> names = {
        "C:\\" + marker + "-c.txt",
        "C:" + marker + "-relative.txt",
        "Z:\\" + besideWindows + "\\z.txt",
        "\\\\?\\Z:\\" + besideWindows + "\\long-form.txt",
        "\\\\.\\Z:\\" + besideWindows + "\\device-form.txt",
        "\\\\?\\UNC\\localhost\\share\\unc-long.txt",
        "\\\\localhost\\share\\unc.txt",
        "/" + beside + "/slash.txt",
        "..\\up.txt",
        "a\\..\\..\\up-twice.txt",
        "../up-slash.txt",
        "CON",
        "nul.txt",
        "Aux.tar.gz",
        "dir\\com1\\f.txt",
        "LPT9 .log",
        "conout$",
        "PRN.",
        "ads.txt:stream",
        "dir\\ads:$DATA",
        "trail.",
        "trail-space ",
        "a<b>c|d?e*f\"g.txt",
        "ctl\x01.txt",
    };
    std::vector<mkalz::Entry> entries;
    std::set<std::string> contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string content = "entry " + std::to_string(i) + ": " + names[i] + "\n";
        entries.push_back(File(names[i], content, i % 3));
        contents.insert(content);
    }
    // Names that differ only in case are one file to Windows: the existing-file rule.
    entries.push_back(File("Same.txt", "first of two\n"));
    entries.push_back(File("same.TXT", "second of two\n"));
    const std::string archive = Archive(entries, "names.alz");
    const std::string out = scratch_ / "out";

    for (const char* jobs : {"1", "2"}) {
        fs::remove_all(out);
        const QuillRun run = RunQuillCommand({"x", "-T", jobs, "-d", out, archive});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::map<std::string, std::string> files = FilesUnder(out);
        std::set<std::string> landed;
        for (const auto& [path, content] : files)
            landed.insert(content);
        for (const std::string& content : contents) {
            EXPECT_EQ(landed.count(content), 1u) << "-j " << jobs << ": not found: " << content;
        }
        EXPECT_EQ(landed.count("first of two\n"), 1u);
        EXPECT_EQ(landed.count("second of two\n"), 0u);
        EXPECT_EQ(files.size(), contents.size() + 1) << "-j " << jobs;
        EXPECT_NE(run.err.find("same.TXT: exists; not overwritten"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("CON: renamed device name; extracting as _CON"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("renamed character Windows reserves; extracting as ads.txt_stream"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(NamesIn(scratch_.Path()), (std::vector<std::string>{"names.alz", "out"}));
        for (const std::string& name : NamesIn(DriveC())) {
            EXPECT_EQ(name.find(marker), std::string::npos) << name;
        }
    }

    // Replacing goes through the same names.
    const QuillRun again = RunQuillCommand({"x", "-o", "-d", out, archive});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    const std::map<std::string, std::string> files = FilesUnder(out);
    EXPECT_EQ(files.size(), contents.size() + 1);
    std::set<std::string> landed;
    for (const auto& [path, content] : files)
        landed.insert(content);
    EXPECT_EQ(landed.count("second of two\n"), 1u);  // -o: the later entry replaced it
    EXPECT_EQ(NamesIn(scratch_.Path()), (std::vector<std::string>{"names.alz", "out"}));
}

// Listing, testing, printing and the errors read the same on Windows as on Linux: same
// standard output, same standard error, same exit code.
// What a thread keeps between entries (the decoder, its buffers, the stored entries' piece)
// must go when the thread ends without touching memory already given back: wine's heap
// checks see such a free at once, where the program would only now and then crash at exit.
TEST_F(QuillWindows, WorkersLeaveTheHeapWhole) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(File("f" + std::to_string(i) + ".txt", Repeat("text ", 200 + i), i % 3));
    const std::string archive = Archive(entries);
    for (const char* jobs : {"1", "3"}) {
        const std::string out = scratch_ / (std::string("out-") + jobs);
        const QuillRun run =
            RunQuillCommand({"x", "-T", jobs, "-d", out, archive}, {"QUILL_WINEDEBUG=warn+heap"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("heap"), std::string::npos) << "-T " << jobs << ": " << run.err;
        EXPECT_EQ(FilesUnder(out).size(), entries.size());
    }
}

TEST_F(QuillWindows, SaysWhatLinuxSays) {
    mkalz::Entry locked = File("docs\\locked.txt", "locked text\n", 2);
    locked.password = "s3cret";
    mkalz::Entry badCrc = File("bad.txt", "data");
    badCrc.crc = 1;
    const std::string archive = Archive({Folder("docs\\"), File("docs\\a.txt", "stored text\n", 0),
                                         File("docs\\b.txt", Repeat("deflated line\n", 500), 2),
                                         File("c.dat", Repeat("block sorted data ", 800), 1),
                                         File(HANGUL_CP949 + ".txt", "Korean name\n", 2), locked});
    const std::string damaged = Archive({File("a.txt", "a"), badCrc}, "damaged.alz");
    mkalz::WriteFile(scratch_ / "notes.txt", mkalz::Bytes{'n', 'o', '\n'});
    mkalz::WriteFile(scratch_ / "pw.txt", mkalz::Bytes{'s', '3', 'c', 'r', 'e', 't', '\r', '\n'});
    const std::vector<std::vector<std::string>> commands = {
        {"l", archive},
        {"l", "-v", archive},
        {"l", "--json", archive},
        {"l", "-q", archive, "docs/*"},
        {"l", archive, "[ab]*", "nothing*"},
        {"t", archive},
        {"t", "-T", "2", "-P", "s3cret", archive},
        {"t", "-q", damaged},
        {"t", damaged},
        {"p", "-P", "s3cret", archive},
        {"p", archive, "*.dat"},
        {"l", "--charset", "raw", archive},
        {"l", "--charset", "NO-SUCH", archive},
        {"l", scratch_ / "notes.txt"},
        {"x", "--no-such-option", archive},
        {"--version"},
        {"t", "--help"},
        {"help", "t"},
        {"-l", archive},
        {"t", "--json", "--password-file", scratch_ / "pw.txt", archive},
        {"t", "--json", damaged},
        {"l", "-C", archive, "DOCS", "-x", "*b*"},
        {"l", "--literal", archive, "[ab]*"},
    };
    for (const std::vector<std::string>& args : commands) {
        std::string label;
        for (const std::string& arg : args)
            label += arg + " ";
        const QuillRun windows = RunQuillCommand(args);
        const QuillRun linux = RunOtherQuill(QUILL_LINUX_BINARY, args);
        EXPECT_EQ(windows.exitCode, linux.exitCode) << label;
        EXPECT_EQ(windows.out, linux.out) << label;
        EXPECT_EQ(windows.err, linux.err) << label;
    }
    // The password reaches the cipher from the environment as well, converted to the
    // archive's code page like one from the command line.
    const QuillRun fromVariable = RunQuillCommand({"t", archive}, {"QUILL_PASSWORD=s3cret"});
    EXPECT_EQ(fromVariable.exitCode, 0) << fromVariable.err;
    mkalz::Entry korean = File("k.txt", "from Windows", 2);
    korean.password = "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3";  // 비밀번호 in CP949
    const std::string koreanArchive = Archive({korean}, "korean.alz");
    const std::string typed = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8";
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{"QUILL_PASSWORD=" + typed}, std::vector<std::string>{}}) {
        const std::vector<std::string> args =
            environment.empty() ? std::vector<std::string>{"t", "-P", typed, koreanArchive}
                                : std::vector<std::string>{"t", koreanArchive};
        const QuillRun run = RunQuillCommand(args, environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
}

// An archive dropped on quill.exe: extracted beside itself, into a folder of its own unless it
// brings one, with the result said. No key is waited for without a console of its own.
TEST_F(QuillWindows, ADroppedArchiveIsExtractedBesideItself) {
    const std::string loose = Archive({File("a.txt", "a"), File("b.txt", "b")}, "loose.alz");
    const std::string bundled =
        Archive({Folder("docs\\"), File("docs\\c.txt", "c")}, "bundled.alz");
    const QuillRun first = RunQuillCommand({loose});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(ReadWholeFile(scratch_ / "loose/a.txt"), "a");
    EXPECT_EQ(ReadWholeFile(scratch_ / "loose/b.txt"), "b");
    EXPECT_NE(first.out.find("Done."), std::string::npos) << first.out;
    const QuillRun second = RunQuillCommand({bundled});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(ReadWholeFile(scratch_ / "docs/c.txt"), "c");
    EXPECT_FALSE(Exists(scratch_ / "bundled"));
    const QuillRun missing = RunQuillCommand({scratch_ / "missing.alz"});
    EXPECT_EQ(missing.exitCode, 9);
    EXPECT_NE(missing.out.find("exit code 9"), std::string::npos) << missing.out;
}

// On a console of its own, as Windows opens one for a file dropped on quill.exe (wine makes one
// of a terminal), the result stays until a key is pressed; without a console (above) nothing
// waits. A console shared with a shell is the third case: started as "wine64 cmd /c quill.exe
// a.alz" on a terminal, quill.exe does not wait, but this harness starts quill.exe alone.
TEST_F(QuillWindows, ADroppedArchiveOnAConsoleOfItsOwnWaitsForAKey) {
    const std::string loose = Archive({File("a.txt", "a")}, "loose.alz");
    const std::string cue = "Press any key to close this window.";
    const QuillRun run = RunQuillOnTerminal({loose}, {"k"}, nullptr, cue);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(cue), std::string::npos) << run.out;
    EXPECT_EQ(ReadWholeFile(scratch_ / "loose/a.txt"), "a");
}

// The commands that stand on a Linux library (FUSE, libarchive) exist in quill.exe and say
// that it was built without them, before anything is opened or written.
TEST_F(QuillWindows, CommandsWithoutTheirLibrarySaySo) {
    const std::string archive = Archive({File("a.txt", "a")});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"c", archive, scratch_ / "out.zip"},
         "quill: c: this quill was built without the zip and tar writer (libarchive)\n"},
        {{"mount", archive, scratch_ / "out.zip"},
         "quill: mount: this quill was built without FUSE (libfuse3)\n"},
    };
    for (const Case& c : cases) {
        const QuillRun run = RunQuillCommand(c.args);
        EXPECT_EQ(run.exitCode, 10) << c.args[0];
        EXPECT_EQ(run.err, c.message) << c.args[0];
        EXPECT_FALSE(Exists(scratch_ / "out.zip")) << c.args[0];
    }
}

// The same tree, contents and times as the Linux build extracts, with one job and with two.
TEST_F(QuillWindows, ExtractsWhatLinuxExtracts) {
    std::vector<mkalz::Entry> entries = {
        Folder("docs\\"), File("docs\\a.txt", "stored\n", 0),
        File(HANGUL_CP949 + "\\" + HANGUL_CP949 + ".txt", "k\n", 2)};
    for (int i = 0; i < 40; ++i) {
        entries.push_back(File("many\\f" + std::to_string(i) + ".txt",
                               Repeat("line " + std::to_string(i) + "\n", 50 * i), i % 3));
    }
    entries.back().dosDateTime = 0x4A215C00u;  // 2017
    const std::string archive = Archive(entries);
    for (const char* jobs : {"1", "2"}) {
        ScratchFolder windowsOut;
        ScratchFolder linuxOut;
        QuillRun windows = RunQuillCommand({"x", "-T", jobs, "-d", windowsOut.Path(), archive});
        QuillRun linux =
            RunOtherQuill(QUILL_LINUX_BINARY, {"x", "-T", jobs, "-d", linuxOut.Path(), archive});
        EXPECT_EQ(windows.exitCode, 0) << windows.err;
        // The summary names each its own folder.
        for (auto [run, folder] :
             {std::pair{&windows, windowsOut.Path()}, std::pair{&linux, linuxOut.Path()}}) {
            const std::size_t at = run->out.find(folder);
            if (at != std::string::npos) run->out.replace(at, folder.size(), "DIR");
        }
        EXPECT_EQ(windows.out, linux.out);
        EXPECT_EQ(FilesUnder(windowsOut.Path()), FilesUnder(linuxOut.Path()));
        for (const auto& [path, content] : FilesUnder(linuxOut.Path())) {
            EXPECT_EQ(fs::last_write_time(windowsOut / path), fs::last_write_time(linuxOut / path))
                << path;
        }
    }
}

// Read-only, hidden and system entries become such files: read-only as wine shows it to Linux
// (no write bits), hidden and system in the attributes wine keeps beside the file.
TEST_F(QuillWindows, AttributesReachTheFiles) {
    mkalz::Entry locked = File("locked.txt", "keep me", 2);
    locked.attributes = 0x21;
    mkalz::Entry hidden = File("hidden.txt", "h", 0);
    hidden.attributes = 0x06;
    const std::string archive = Archive({locked, hidden, File("plain.txt", "p")});
    ScratchFolder out;
    const QuillRun run = RunQuillCommand({"x", "-d", out.Path(), archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto writable = [](const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) != 0;
    };
    EXPECT_FALSE(writable(out / "locked.txt"));
    EXPECT_TRUE(writable(out / "plain.txt"));
    EXPECT_TRUE(writable(out / "hidden.txt"));
    // -o replaces a read-only file, as it replaces any other.
    const QuillRun again = RunQuillCommand({"x", "-o", "-d", out.Path(), archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadWholeFile(out / "locked.txt"), "keep me");
    char value[64] = {};
    const ssize_t length =
        getxattr((out / "hidden.txt").c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (length < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
    ASSERT_GT(length, 0) << "wine kept no DOS attributes for hidden.txt";
    const unsigned long bits = std::strtoul(value, nullptr, 16);
    EXPECT_EQ(bits & 0x06, 0x06u) << value;
}

// A folder named with a separator at its end, as the shell's completion writes it ("out\", and
// a drive's root "D:\" is never written otherwise): the entries land in it all the same.
TEST_F(QuillWindows, AFolderEndingInASeparatorTakesTheEntries) {
    const std::string archive =
        Archive({File("docs\\a.txt", "in a folder\n", 2), File("b.txt", "at the top\n", 0)});
    for (const char* separator : {"\\", "/"}) {
        ScratchFolder out;
        const QuillRun run = RunQuillCommand({"x", "-d", out.Path() + separator, archive});
        EXPECT_EQ(run.exitCode, 0) << separator << "\n" << run.err;
        EXPECT_EQ(FilesUnder(out.Path()),
                  (std::map<std::string, std::string>{{"b.txt", "at the top\n"},
                                                      {"docs/a.txt", "in a folder\n"}}))
            << separator;
    }
}

// Paths past Windows' 260 characters, for the archive and for what is extracted.
TEST_F(QuillWindows, LongPathsWork) {
    std::string deep = scratch_.Path();
    for (int i = 0; i < 6; ++i)
        deep += "/" + std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string entry = std::string(60, 'n') + "\\" + std::string(60, 'm') + ".txt";
    const std::string archive = deep + "/long.alz";
    mkalz::WriteFile(archive, mkalz::MakeArchive({File(entry, "far down\n", 2)}));
    ASSERT_GT(archive.size(), 260u);
    const std::string out = deep + "/" + std::string(50, 'o');
    const QuillRun run = RunQuillCommand({"x", "-d", out, archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string file = out + "/" + std::string(60, 'n') + "/" + std::string(60, 'm') + ".txt";
    EXPECT_GT(file.size(), 400u);
    EXPECT_EQ(ReadWholeFile(file), "far down\n");
    EXPECT_EQ(RunQuillCommand({"t", "-q", archive}).exitCode, 0);
}

// On a console (wine makes one of a terminal) names go out as UTF-16 and come back as the
// terminal's UTF-8; the password prompt reads the console, and Ctrl-C there ends quill as on
// Linux. Whether the typed password is echoed cannot be seen here: wine leaves the terminal's
// own echo on whatever the console's mode says.
TEST_F(QuillWindows, ConsoleShowsNamesAndPromptsWithoutEcho) {
    mkalz::Entry secret = File(HANGUL_CP949 + ".txt", "hidden text", 2);
    secret.password = "s3cret";
    const std::string archive = Archive({secret});
    const std::string out = scratch_ / "out";
    const QuillRun run = RunQuillOnTerminal({"x", "-d", out, archive}, {"s3cret"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Password for \xED\x95\x9C\xEA\xB8\x80.txt:"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" extracting: \xED\x95\x9C\xEA\xB8\x80.txt"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadWholeFile(out + "/\xED\x95\x9C\xEA\xB8\x80.txt"), "hidden text");

    // A backspace takes back the whole character, also one beyond the 16-bit range, which the
    // console hands over as two UTF-16 units (a wrong one is asked again: Ctrl-C ends that).
    for (const std::string& takenBack : {std::string("x"), std::string("\xF0\x9F\x94\x91")}) {
        const QuillRun corrected =
            RunQuillOnTerminal({"t", archive}, {takenBack + "\bs3cret", INTERRUPT_KEY});
        EXPECT_EQ(corrected.exitCode, 0) << corrected.out;
    }

    const QuillRun interrupted = RunQuillOnTerminal({"t", archive}, {INTERRUPT_KEY});
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT) << interrupted.out;
}

// A reader that stops early (a pager quit, a search that found its line) closes the pipe.
// Windows reports that write as no EPIPE of its own, but quill ends as quietly as SIGPIPE
// ends it on Linux: the failure counts, and nothing blames the output.
TEST_F(QuillWindows, AClosedPipeEndsQuietly) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 3; ++i)
        entries.push_back(File("f" + std::to_string(i) + ".txt", Repeat("data\n", 20000), i));
    const std::string archive = Archive(entries);
    const std::vector<std::vector<std::string>> commands = {
        {"l", archive},
        {"t", archive},
        {"p", archive},
        {"x", "-d", scratch_ / "out", archive},
    };
    for (const std::vector<std::string>& args : commands) {
        const QuillRun run = RunQuillIntoClosedPipe(args);
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_EQ(run.err, "") << args[0];
    }
}

// A stored entry of 1 GiB that costs no disk: a hole after its header.
std::string HugeSparseArchive(const std::string& path) {
    constexpr std::uint64_t HUGE_SIZE = std::uint64_t{1} << 30;
    mkalz::Writer start;
    start.ArchiveHeader().Local(File("small.txt", "small"));
    mkalz::WriteFile(path, start.Data());
    mkalz::Entry huge = File("huge.bin", "");
    huge.rawData = mkalz::Bytes();
    huge.compressedSize = HUGE_SIZE;
    huge.uncompressedSize = HUGE_SIZE;
    const mkalz::Bytes header = mkalz::Writer().Local(huge).Data();
    const std::uintmax_t at = fs::file_size(path);
    fs::resize_file(path, at + header.size() + HUGE_SIZE);
    FILE* out = std::fopen(path.c_str(), "r+b");
    std::fseek(out, static_cast<long>(at), SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), out);
    std::fclose(out);
    return path;
}

// Wine turns SIGINT into the console's Ctrl-C event for the program: the handler removes the
// file being written and ends with 130, as quill on Linux does.
TEST_F(QuillWindows, CtrlCLeavesNothingPartial) {
    const std::string archive = HugeSparseArchive(scratch_ / "huge.alz");
    for (const char* jobs : {"1", "2"}) {
        ScratchFolder out;
        const int pid = StartQuill({"x", "-T", jobs, "-d", out.Path(), archive});
        // small.txt is written under a temporary name too, so a temporary name alone may be
        // its: wait until it is in place and the huge entry is being written.
        bool writing = false;
        for (int wait = 0; wait < 60000 && !writing; ++wait) {
            bool small = false;
            bool temporary = false;
            for (const std::string& name : NamesIn(out.Path())) {
                small = small || name == "small.txt";
                temporary = temporary || name.rfind(".quill-", 0) == 0;
            }
            writing = small && temporary;
            if (!writing) usleep(500);
        }
        ASSERT_TRUE(writing) << "-j " << jobs;
        kill(pid, SIGINT);
        EXPECT_EQ(WaitForQuill(pid), 128 + SIGINT) << "-j " << jobs;
        EXPECT_EQ(NamesIn(out.Path()), std::vector<std::string>{"small.txt"}) << "-j " << jobs;
    }
}

}  // namespace
