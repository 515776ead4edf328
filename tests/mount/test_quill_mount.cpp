// quill mount end to end: what the kernel shows under the mount point must be what `quill x`
// writes, byte for byte and at any offset, and every way a read can go wrong must come out as
// an error number with a log line that names the entry.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mkalz.h"
#include "quill_runner.h"
#include "quill_sanitizers.h"

namespace {

namespace fs = std::filesystem;

mkalz::Bytes Noise(std::size_t size, std::uint32_t seed) {
    mkalz::Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Text that compresses, yet with enough variety that deflate makes many blocks.
mkalz::Bytes Lines(std::size_t size, std::uint32_t seed) {
    std::string text;
    std::mt19937 random(seed);
    while (text.size() < size) {
        text += "line " + std::to_string(random() % 100000) + " of the archive, word " +
                std::to_string(random() % 977) + "\n";
    }
    text.resize(size);
    return mkalz::Bytes(text.begin(), text.end());
}

mkalz::Entry Entry(const std::string& name, const mkalz::Bytes& content, std::uint8_t method,
                   const std::string& password = "") {
    mkalz::Entry entry;
    entry.name = name;
    entry.content = content;
    entry.method = method;
    entry.password = password;
    return entry;
}

mkalz::Entry Folder(const std::string& name) {
    mkalz::Entry entry;
    entry.name = name;
    entry.attributes = 0x10;
    return entry;
}

bool IsMounted(const std::string& dir) {
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == dir) return true;
    }
    return false;
}

bool WaitFor(bool mounted, const std::string& dir) {
    for (int i = 0; i < 1000; ++i) {
        if (IsMounted(dir) == mounted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// quill with standard error into a file; no descriptor of the test leaks into it, so a
// mount in the background holds nothing of ours.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile,
            const std::vector<std::string>& environment = {},
            const std::string& outFile = "/dev/null") {
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(nothing, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        unsetenv("QUILL_PASSWORD");
        for (const std::string& word : environment) {
            const std::size_t equals = word.find('=');
            setenv(word.substr(0, equals).c_str(), word.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(QUILL_BINARY)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why FUSE can't be used here, or "" when it can.
std::string FuseMissing() {
    static const std::string reason = [] {
        if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string("no usable /dev/fuse");
        if (geteuid() != 0) return std::string("not root");
        if (QUILL_EMULATOR[0] != 0) return std::string("quill runs under an emulator");
        const QuillRun run = RunQuillCommand({"mount", "none.alz", "/"});
        if (run.err.find("without FUSE") != std::string::npos) {
            return std::string("quill was built without libfuse3");
        }
        return std::string();
    }();
    return reason;
}

// Reads with pread; errno of the failure, 0 when all `size` bytes came. What the kernel kept
// from an earlier read must not answer for quill, unless `cached`, as for any other reader.
int ReadAt(const std::string& path, std::uint64_t offset, std::size_t size, mkalz::Bytes* out,
           bool cached = false) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    if (!cached) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    out->assign(size, 0);
    std::size_t got = 0;
    int error = 0;
    while (got < size) {
        const ssize_t n =
            pread(fd, out->data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    out->resize(got);
    return error;
}

// A memory figure of a process from its status, in kB: "VmRSS:" (resident now), "VmHWM:" (the
// most it ever had resident).
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

long ResidentKb(pid_t pid) {
    return StatusKb(pid, "VmRSS:");
}
long PeakKb(pid_t pid) {
    return StatusKb(pid, "VmHWM:");
}

// How many mappings a process has.
long Mappings(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    long count = 0;
    for (std::string line; std::getline(maps, line);)
        ++count;
    return count;
}

class QuillMount : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = FuseMissing();
        if (!missing.empty()) GTEST_SKIP() << "FUSE can't be used here: " << missing;
    }

    void TearDown() override {
        for (const std::string& dir : mounted_) {
            if (IsMounted(dir)) {
                const int ignored = std::system(("fusermount3 -u " + dir).c_str());
                (void)ignored;
            }
        }
    }

    std::string Archive(const std::vector<mkalz::Entry>& entries,
                        const std::string& name = "test.alz") {
        const std::string path = scratch_ / name;
        mkalz::WriteFile(path, mkalz::MakeArchive(entries));
        return path;
    }

    std::string NewDir(const std::string& name) {
        const std::string dir = scratch_ / name;
        fs::create_directories(dir);
        return dir;
    }

    // In the background, as a user mounts; true once quill returned 0 with the mount there.
    bool Mount(const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& environment = {}) {
        std::vector<std::string> all = {"mount"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(dir);
        mounted_.push_back(dir);
        const int code = Wait(Spawn(all, scratch_ / "mount.err", environment));
        return code == 0 && IsMounted(dir);
    }

    // In the foreground (-f) with its log in `log`; the process id once the mount is there.
    pid_t MountForeground(const std::vector<std::string>& args, const std::string& dir,
                          const std::string& log, const std::string& out = "/dev/null") {
        std::vector<std::string> all = {"mount", "-f"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(dir);
        mounted_.push_back(dir);
        const pid_t pid = Spawn(all, log, {}, out);
        EXPECT_TRUE(WaitFor(true, dir)) << ReadWholeFile(log);
        return pid;
    }

    ScratchFolder scratch_;
    std::vector<std::string> mounted_;
};

struct Seen {
    bool directory;
    std::string bytes;
    std::time_t mtime;
};

std::map<std::string, Seen> Walk(const std::string& root) {
    std::map<std::string, Seen> seen;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat info;
        EXPECT_EQ(lstat(item.path().c_str(), &info), 0);
        const bool directory = S_ISDIR(info.st_mode);
        seen[fs::relative(item.path(), root).string()] = {
            directory, directory ? "" : ReadWholeFile(item.path()), info.st_mtime};
    }
    return seen;
}

// The tree and every file's bytes and time are what x writes, also for names x must clean,
// folders only implied, two entries at one path and names past 255 bytes.
TEST_F(QuillMount, TreeAndBytesAreWhatExtractWrites) {
    const std::string longFolder(200, 'd');
    std::vector<mkalz::Entry> entries = {
        Folder("docs\\"),
        Entry("docs\\stored.txt", Lines(5000, 1), 0),
        Entry("docs\\deflated.txt", Lines(300000, 2), 2),
        Entry("sorted\\deep\\noise.bin", Noise(200000, 3), 1),
        Entry("..\\..\\escape.txt", Lines(100, 4), 0),
        Entry("C:\\abs\\drive.txt", Lines(100, 5), 2),
        Entry("docs\\stored.txt", Lines(77, 6), 0),  // a second file at one path
        Entry(longFolder + "\\" + longFolder + "\\long.txt", Lines(1000, 7), 1),
        Entry("empty.txt", {}, 0),
        Entry("\xC7\xD1\xB1\xDB.txt", Lines(50, 8), 2),
    };
    entries[3].dosDateTime = 0x4A2F8C21u;
    const std::string archive = Archive(entries);
    const std::string out = NewDir("out");
    const QuillRun extract = RunQuillCommand({"x", "-q", "-d", out, archive});
    ASSERT_LE(extract.exitCode, 1) << extract.err;

    const std::string dir = NewDir("m");
    ASSERT_TRUE(Mount({"-q", archive}, dir)) << ReadWholeFile(scratch_ / "mount.err");
    const std::map<std::string, Seen> expected = Walk(out);
    const std::map<std::string, Seen> shown = Walk(dir);
    ASSERT_EQ(shown.size(), expected.size());
    for (const auto& [path, want] : expected) {
        const auto found = shown.find(path);
        ASSERT_NE(found, shown.end()) << path;
        EXPECT_EQ(found->second.directory, want.directory) << path;
        EXPECT_TRUE(found->second.bytes == want.bytes) << path;
        // Folders x makes for a path alone carry the time of the run, not one of the archive.
        if (!want.directory || path == "docs") {
            EXPECT_EQ(found->second.mtime, want.mtime) << path;
        }
    }
    // Sizes are the recorded ones, as l lists them.
    struct stat info;
    ASSERT_EQ(stat((dir + "/docs/deflated.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 300000);
    EXPECT_EQ(std::system(("fusermount3 -u " + dir).c_str()), 0);
    EXPECT_TRUE(WaitFor(false, dir));
}

// Large entries of every method, plain and encrypted, read at random offsets in random order,
// with the first read of each in its middle; with a cache of 1 MiB most pieces are decoded
// again from the recorded block starts and checkpoints.
TEST_F(QuillMount, ReadsAtAnyOffsetGiveTheEntrysBytes) {
    const mkalz::Bytes text = Lines(3500000, 11);
    const mkalz::Bytes noise = Noise(2300000, 12);
    std::vector<mkalz::Entry> entries = {
        Entry("stored.bin", noise, 0),
        Entry("sorted.txt", text, 1),
        Entry("sorted.bin", noise, 1),
        Entry("deflated.txt", text, 2),
        Entry("locked-stored.bin", noise, 0, "pw"),
        Entry("locked-sorted.txt", text, 1, "pw"),
        Entry("locked-deflated.txt", text, 2, "pw"),
    };
    const std::string archive = Archive(entries);
    for (const char* cache : {"1", "64"}) {
        const std::string dir = NewDir(std::string("m") + cache);
        ASSERT_TRUE(Mount({"--cache-size", cache, "-P", "pw", archive}, dir))
            << ReadWholeFile(scratch_ / "mount.err");
        std::mt19937 random(5);
        for (const mkalz::Entry& entry : entries) {
            const std::string path = dir + "/" + entry.name;
            const std::size_t size = entry.content.size();
            std::vector<std::pair<std::uint64_t, std::size_t>> reads = {{size / 2, 4096}};
            for (int i = 0; i < 25; ++i) {
                const std::size_t length = 1 + random() % 200000;
                reads.push_back({random() % size, length});
            }
            reads.push_back({size - 10, 4096});  // the end: the CRC is checked there
            reads.push_back({0, size});
            for (const auto& [offset, length] : reads) {
                mkalz::Bytes got;
                ASSERT_EQ(ReadAt(path, offset, length, &got), 0)
                    << path << " at " << offset << " cache " << cache;
                const std::size_t expectedLength = std::min<std::size_t>(length, size - offset);
                ASSERT_EQ(got.size(), expectedLength) << path << " at " << offset;
                EXPECT_TRUE(std::equal(got.begin(), got.end(),
                                       entry.content.begin() + static_cast<long>(offset)))
                    << path << " at " << offset << " cache " << cache;
            }
        }
        // Several files read at the same time.
        std::vector<std::thread> readers;
        std::vector<int> failures(entries.size(), 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            readers.emplace_back([&, i] {
                mkalz::Bytes got;
                for (int round = 0; round < 4; ++round) {
                    const std::uint64_t offset = (entries[i].content.size() / 5) * round;
                    if (ReadAt(dir + "/" + entries[i].name, offset, 300000, &got) != 0 ||
                        !std::equal(got.begin(), got.end(),
                                    entries[i].content.begin() + static_cast<long>(offset))) {
                        ++failures[i];
                    }
                }
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(failures, std::vector<int>(entries.size(), 0)) << "cache " << cache;
    }
}

// Two threads read each file at once, one through in order and one at random offsets, while
// the first pass runs ahead of them (and, with an 8 MiB cache, pieces it decoded ahead drop
// out again). Every byte that comes back is the entry's. In the damaged entry the pass fails
// ahead of the readers: what lies before the damage still reads, and nothing of the block
// that failed or past it ever comes back.
TEST_F(QuillMount, ReadsOnTwoThreadsWhileTheFirstPassRunsAhead) {
    const mkalz::Bytes text = Lines(6000000, 51);
    const mkalz::Bytes noise = Noise(3200000, 52);
    std::vector<mkalz::Entry> entries = {
        Entry("sorted.txt", text, 1), Entry("deflated.txt", text, 2),
        Entry("locked-sorted.txt", text, 1, "pw"), Entry("cut.bin", noise, 1)};
    // Four blocks; the data ends inside the last, which the pass decodes beside the third.
    const mkalz::Bytes compressed = mkalz::Compress(1, noise);
    entries[3].rawData = mkalz::Bytes(compressed.begin(), compressed.end() - 2000);
    const std::string archive = Archive(entries);
    for (const char* cache : {"8", "64"}) {
        const std::string dir = NewDir(std::string("m") + cache);
        ASSERT_TRUE(Mount({"--cache-size", cache, "-P", "pw", archive}, dir))
            << ReadWholeFile(scratch_ / "mount.err");
        for (const mkalz::Entry& entry : entries) {
            const std::string path = dir + "/" + entry.name;
            const bool cut = entry.name == "cut.bin";
            const std::size_t size = entry.content.size();
            // Reads that must succeed: all of a sound entry; the first block of the cut one.
            const std::size_t sound = cut ? 800000 : size;
            std::vector<std::string> problems(2);
            auto check = [&](int reader, std::uint64_t offset, std::size_t length) {
                mkalz::Bytes got;
                const int error = ReadAt(path, offset, length, &got);
                const bool mustRead = offset + length <= sound;
                const bool mustFail = cut && offset + length >= 3150000;
                if (error != 0 ? mustRead || error != EIO : mustFail) {
                    problems[reader] +=
                        " error " + std::to_string(error) + " at " + std::to_string(offset);
                }
                if (!std::equal(got.begin(), got.end(),
                                entry.content.begin() + static_cast<long>(offset))) {
                    problems[reader] += " wrong bytes at " + std::to_string(offset);
                }
            };
            std::thread inOrder([&] {
                for (std::uint64_t offset = 0; offset < size; offset += 131072) {
                    check(0, offset, std::min<std::size_t>(131072, size - offset));
                }
            });
            std::thread atRandom([&] {
                std::mt19937 random(53);
                for (int i = 0; i < 60; ++i) {
                    const std::uint64_t offset = random() % (cut ? sound : size);
                    check(1, offset, std::min<std::size_t>(1 + random() % 100000, size - offset));
                }
            });
            inOrder.join();
            atRandom.join();
            EXPECT_EQ(problems, std::vector<std::string>(2)) << path << " cache " << cache;
        }
    }
}

// Multi-volume sets read across the volumes' seams; a set missing a volume, or an archive cut
// short, shows what lies before.
TEST_F(QuillMount, VolumeSetsAndDamagedArchives) {
    const mkalz::Bytes text = Lines(400000, 21);
    const std::vector<mkalz::Entry> entries = {Entry("a.txt", text, 0), Entry("b.txt", text, 1),
                                               Entry("c.txt", text, 2)};
    const mkalz::Bytes data = mkalz::MakeArchive(entries);
    const std::size_t part = data.size() / 4;
    mkalz::WriteVolumes(scratch_ / "set.alz", mkalz::SplitVolumes(data, {part, part, part}));
    const std::string sets = NewDir("set");
    ASSERT_TRUE(Mount({scratch_ / "set.alz"}, sets)) << ReadWholeFile(scratch_ / "mount.err");
    for (const mkalz::Entry& entry : entries) {
        EXPECT_TRUE(mkalz::ReadFile(sets + "/" + entry.name) == text) << entry.name;
    }

    // A set whose last volume is missing: the entry whose data runs into it reads up to
    // there, and fails past it, plain or encrypted.
    const mkalz::Bytes sorted = Lines(3000000, 22);
    for (const std::string password : {"", "pw"}) {
        const std::string name = password.empty() ? "part" : "locked-part";
        const mkalz::Bytes partData =
            mkalz::MakeArchive({Entry("sorted.txt", sorted, 1, password)});
        const std::vector<std::string> names = mkalz::WriteVolumes(
            scratch_ / (name + ".alz"), mkalz::SplitVolumes(partData, {partData.size() * 7 / 10}));
        fs::remove(names.back());
        const std::string parts = NewDir(name);
        const std::string log = scratch_ / (name + ".log");
        const pid_t pid =
            MountForeground({"-q", "-P", "pw", scratch_ / (name + ".alz")}, parts, log);
        mkalz::Bytes got;
        EXPECT_EQ(ReadAt(parts + "/sorted.txt", 0, 65536, &got), 0) << name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sorted.begin())) << name;
        EXPECT_EQ(ReadAt(parts + "/sorted.txt", sorted.size() - 4096, 4096, &got), EIO) << name;
        kill(pid, SIGTERM);
        EXPECT_EQ(Wait(pid), 0);
        EXPECT_NE(ReadWholeFile(log).find("quill: sorted.txt: can't read the entry's data"),
                  std::string::npos)
            << ReadWholeFile(log);
    }

    // Cut inside the last entry's header.
    const std::string lastName = "c.txt";
    const auto at = std::search(data.begin(), data.end(), lastName.begin(), lastName.end());
    mkalz::WriteFile(scratch_ / "cut.alz", mkalz::Bytes(data.begin(), at + 2));
    const std::string damaged = NewDir("cut");
    ASSERT_TRUE(Mount({scratch_ / "cut.alz"}, damaged)) << ReadWholeFile(scratch_ / "mount.err");
    EXPECT_TRUE(mkalz::ReadFile(damaged + "/a.txt") == text);
    EXPECT_TRUE(mkalz::ReadFile(damaged + "/b.txt") == text);
    EXPECT_FALSE(Exists(damaged + "/c.txt"));
}

// Bad data never comes out: a read of a damaged block or past a failed CRC fails with EIO, a
// locked entry without its password with EACCES, and the log says which entry and why. The
// bytes before a damaged block still read; once an entry's CRC failed, none of it does, not
// even what the kernel kept from the read that found it.
TEST_F(QuillMount, FailedReadsSayWhy) {
    const mkalz::Bytes noise = Noise(2300000, 31);
    mkalz::Entry badCrc = Entry("bad-crc.txt", Lines(300000, 32), 2);
    badCrc.crc = 1;
    // Its CRC is taken block by block on several threads.
    mkalz::Entry badSortedCrc = Entry("bad-crc-sorted.txt", Lines(3000000, 34), 1);
    badSortedCrc.crc = 1;
    std::vector<mkalz::Entry> entries = {Entry("sorted.bin", noise, 1), badCrc, badSortedCrc,
                                         Entry("locked.txt", Lines(1000, 33), 2, "pw")};
    // The block-sorting entry's data ends inside its last block; it is read on into the next
    // entry's bytes, as extraction reads it, and stops decoding there.
    const mkalz::Bytes compressed = mkalz::Compress(1, noise);
    entries[0].rawData = mkalz::Bytes(compressed.begin(), compressed.end() - 2000);
    const mkalz::Bytes data = mkalz::MakeArchive(entries);
    mkalz::WriteFile(scratch_ / "bad.alz", data);

    const std::string dir = NewDir("m");
    const std::string log = scratch_ / "log";
    const pid_t pid = MountForeground({scratch_ / "bad.alz"}, dir, log);
    struct Case {
        std::string name;
        std::uint64_t offset;
        std::size_t length;
        int error;
        bool cached = false;
    };
    for (const Case& c :
         {Case{"sorted.bin", 0, 100000, 0}, Case{"sorted.bin", noise.size() - 4096, 4096, EIO},
          Case{"sorted.bin", 0, noise.size(), EIO}, Case{"sorted.bin", 0, 100000, 0},
          Case{"bad-crc.txt", 0, 4096, 0}, Case{"bad-crc.txt", 0, 300000, EIO},
          Case{"bad-crc.txt", 0, 4096, EIO, true}, Case{"bad-crc.txt", 0, 4096, EIO},
          Case{"bad-crc-sorted.txt", 0, 4096, 0}, Case{"bad-crc-sorted.txt", 0, 3000000, EIO},
          Case{"bad-crc-sorted.txt", 4096, 10, EIO}, Case{"locked.txt", 0, 10, EACCES}}) {
        mkalz::Bytes got;
        EXPECT_EQ(ReadAt(dir + "/" + c.name, c.offset, c.length, &got, c.cached), c.error)
            << c.name << " at " << c.offset << (c.cached ? " cached" : "");
        if (c.name == "sorted.bin" && c.error == 0) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), noise.begin()));
        }
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_FALSE(IsMounted(dir));
    const std::string text = ReadWholeFile(log);
    for (const char* line :
         {"quill: sorted.bin: bzip2 decompress failed", "quill: bad-crc.txt: invalid file CRC",
          "quill: bad-crc-sorted.txt: invalid file CRC",
          "quill: locked.txt: encrypted, and no password"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// The reader's own checks that fail while serving (here: the archive cut short under the
// mount) go to the log with -v, never to standard output.
TEST_F(QuillMount, ReaderChecksGoToTheLog) {
    const mkalz::Bytes text = Lines(200000, 41);
    mkalz::WriteFile(scratch_ / "cut.alz", mkalz::MakeArchive({Entry("stored.txt", text, 0)}));
    const std::string dir = NewDir("m");
    const std::string log = scratch_ / "log";
    const std::string out = scratch_ / "out";
    const pid_t pid = MountForeground({"-v", scratch_ / "cut.alz"}, dir, log, out);
    fs::resize_file(scratch_ / "cut.alz", text.size() / 2);
    mkalz::Bytes got;
    EXPECT_EQ(ReadAt(dir + "/stored.txt", text.size() - 4096, 4096, &got), EIO);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_NE(ReadWholeFile(log).find("quill: the check of "), std::string::npos)
        << ReadWholeFile(log);
    EXPECT_EQ(ReadWholeFile(out), "");
}

// Thousands of entries read, whole or in part, leave behind little more than their indexes:
// each entry's first pass gives back its input, its inflate state and its thread once it has
// ended or waits for readers, and a pass that gave them back takes up again where it stopped.
TEST_F(QuillMount, EntriesReadLeaveNoMemoryBehind) {
    // 5 MB of repeated text, whose first deflate block ends past 4 MB: a read of its start
    // leaves the pass waiting there.
    const mkalz::Bytes verse = Lines(65536, 61);
    mkalz::Bytes big;
    while (big.size() < 5000000)
        big.insert(big.end(), verse.begin(), verse.end());
    const mkalz::Bytes bigData = mkalz::Compress(2, big);
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 1000; ++i) {
        const mkalz::Bytes text = Lines(3000, static_cast<std::uint32_t>(i));
        entries.push_back(Entry("deflated/" + std::to_string(i), text, 2));
        entries.push_back(Entry("sorted/" + std::to_string(i), text, 1));
    }
    for (int i = 0; i < 200; ++i) {
        mkalz::Entry entry = Entry("big/" + std::to_string(i), {}, 2, i % 2 == 0 ? "" : "pw");
        entry.rawData = bigData;
        entry.crc = mkalz::Crc32(big);
        entry.uncompressedSize = big.size();
        entries.push_back(entry);
    }
    const std::string archive = Archive(entries);
    const std::string dir = NewDir("m");
    const pid_t pid =
        MountForeground({"--cache-size", "1", "-P", "pw", archive}, dir, scratch_ / "log");
    const long before = ResidentKb(pid);
    const long mappingsBefore = Mappings(pid);
    std::size_t wrong = 0;
    for (const mkalz::Entry& entry : entries) {
        const bool whole = entry.name.rfind("big/", 0) != 0;
        mkalz::Bytes got;
        const mkalz::Bytes& want = whole ? entry.content : big;
        if (ReadAt(dir + "/" + entry.name, 0, whole ? want.size() : 4096, &got) != 0 ||
            !std::equal(got.begin(), got.end(), want.begin())) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // A pass with no reader for a second gives back what it holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long grown = ResidentKb(pid) - before;
    const long mappingsGrown = Mappings(pid) - mappingsBefore;
    for (const char* name : {"big/0", "big/1"}) {
        EXPECT_TRUE(mkalz::ReadFile(dir + "/" + name) == big) << name;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
#ifdef QUILL_UNDER_SANITIZER
    (void)grown;
    (void)mappingsGrown;
#else
    // Before, each of the 2,200 entries kept its ended thread's stack (two mappings, about
    // 40 KiB touched) and each deflate one its input and inflate state (a third of a megabyte).
    // Now the cache is 1 MiB, and what the decoders, units and the memory allocator's arenas
    // of many threads keep is some tens of megabytes whatever the count of entries.
    EXPECT_LT(grown, 128 * 1024) << "kB";
    EXPECT_LT(mappingsGrown, 2000);
#endif
}

// A block-sorting block of runs decodes to about 45 MB from a few bytes. Whole, such blocks were
// what each of the first pass's decoders and each read held besides the cache: reading the end
// of 100 MB of zeros (a few hundred bytes packed) took 200 MB with a 1 MiB cache.
TEST_F(QuillMount, BlocksOfRunsKeepTheMemoryOfOrdinaryOnes) {
    const mkalz::Bytes zeros(100u << 20, 0);
    std::vector<mkalz::Entry> entries;
    for (const char* name : {"a", "b"})
        entries.push_back(Entry(name, zeros, 1));
    const std::string archive = Archive(entries);
    const std::string dir = NewDir("m");
    const pid_t pid = MountForeground({"--cache-size", "1", archive}, dir, scratch_ / "log");
    const long before = PeakKb(pid);
    std::vector<std::thread> readers;
    for (const char* name : {"a", "b"}) {
        readers.emplace_back([&, name] {
            mkalz::Bytes got;
            EXPECT_EQ(ReadAt(dir + "/" + name, zeros.size() - 10, 10, &got), 0);
            EXPECT_EQ(got, mkalz::Bytes(10, 0));
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    mkalz::Bytes middle;
    EXPECT_EQ(ReadAt(dir + "/a", 50u << 20, 3u << 20, &middle), 0);
    EXPECT_EQ(middle, mkalz::Bytes(3u << 20, 0));
    const long grown = PeakKb(pid) - before;
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
#ifdef QUILL_UNDER_SANITIZER
    (void)grown;
#else
    // The decoders' scratch (up to 8 of 4.6 MB), a piece of at most 1 MiB per task of each
    // pass (its blocks' further pieces within 4 MiB a pass) and per read, the windows of input.
    EXPECT_LT(grown, 80 * 1024) << "kB";
#endif
}

// A name part too long for one page of a folder listing would end the listing there, hiding
// every later entry: its entry is left out with a note, and all the others are listed.
TEST_F(QuillMount, ANamePartTooLongToListHidesNothingElse) {
    const mkalz::Bytes text = Lines(10, 3);
    const std::string longest(4072, 'm');
    const std::string archive =
        Archive({Entry("a.txt", text, 0), Entry(std::string(5000, 'n'), text, 0),
                 Entry("d/" + std::string(5000, 'o') + "/f", text, 0), Entry(longest, text, 0),
                 Entry("payload.exe", text, 0), Entry("z.txt", text, 0)});
    const std::string dir = NewDir("m");
    ASSERT_TRUE(Mount({archive}, dir)) << ReadWholeFile(scratch_ / "mount.err");
    // By readdir alone: the long name that is listed is too long for the calls that look it up.
    std::vector<std::string> listed;
    DIR* folder = opendir(dir.c_str());
    ASSERT_NE(folder, nullptr);
    errno = 0;
    while (const struct dirent* item = readdir(folder)) {
        if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
            listed.push_back(item->d_name);
    }
    EXPECT_EQ(errno, 0) << std::strerror(errno);
    closedir(folder);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", longest, "payload.exe", "z.txt"}));
    const std::string notes = ReadWholeFile(scratch_ / "mount.err");
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2) << notes;
    EXPECT_NE(notes.find("cannot be listed; left out"), std::string::npos) << notes;
}

// Nothing can be written, and each way of ending a mount leaves no mount behind.
TEST_F(QuillMount, ReadOnlyAndEndsCleanly) {
    const std::string archive = Archive({Entry("f.txt", Lines(100, 41), 0), Folder("d\\")});
    const std::string dir = NewDir("m");
    ASSERT_TRUE(Mount({archive}, dir)) << ReadWholeFile(scratch_ / "mount.err");
    EXPECT_EQ(open((dir + "/f.txt").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(open((dir + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(mkdir((dir + "/d/e").c_str(), 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(unlink((dir + "/f.txt").c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(std::system(("fusermount3 -u " + dir).c_str()), 0);
    EXPECT_TRUE(WaitFor(false, dir));

    for (const int signal : {SIGTERM, SIGINT}) {
        const pid_t pid = MountForeground({archive}, dir, scratch_ / "log");
        EXPECT_EQ(ReadWholeFile(dir + "/f.txt").size(), 100u);
        kill(pid, signal);
        EXPECT_EQ(Wait(pid), 0) << signal;
        EXPECT_FALSE(IsMounted(dir)) << signal;
    }
    // A mount whose process was killed is still there, dead: the message says so and how to
    // take it down.
    const pid_t killed = MountForeground({archive}, dir, scratch_ / "log");
    kill(killed, SIGKILL);
    Wait(killed);
    const QuillRun stale = RunQuillCommand({"mount", archive, dir});
    EXPECT_EQ(stale.exitCode, 10);
    EXPECT_NE(stale.err.find("Transport endpoint is not connected"), std::string::npos)
        << stale.err;
    EXPECT_NE(stale.err.find("fusermount3 -u " + dir), std::string::npos) << stale.err;
    EXPECT_EQ(std::system(("fusermount3 -u " + dir).c_str()), 0);
    EXPECT_TRUE(WaitFor(false, dir));
    // What a mount would hide is refused unless asked for: files in the folder, or a mount.
    const std::string full = NewDir("full");
    mkalz::WriteFile(full + "/mine.txt", mkalz::Bytes{'m'});
    const QuillRun refused = RunQuillCommand({"mount", archive, full});
    EXPECT_EQ(refused.exitCode, 10);
    EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
    EXPECT_FALSE(IsMounted(full));
    ASSERT_TRUE(Mount({archive}, dir)) << ReadWholeFile(scratch_ / "mount.err");
    const QuillRun again = RunQuillCommand({"mount", archive, dir});
    EXPECT_EQ(again.exitCode, 10);
    EXPECT_NE(again.err.find("mounted there already"), std::string::npos) << again.err;
    EXPECT_EQ(std::system(("fusermount3 -u " + dir).c_str()), 0);
    EXPECT_TRUE(WaitFor(false, dir));
    ASSERT_TRUE(Mount({"--nonempty", archive}, full)) << ReadWholeFile(scratch_ / "mount.err");
    EXPECT_FALSE(Exists(full + "/mine.txt"));
    EXPECT_EQ(ReadWholeFile(full + "/f.txt").size(), 100u);
    EXPECT_EQ(std::system(("fusermount3 -u " + full).c_str()), 0);
    EXPECT_TRUE(WaitFor(false, full));
    EXPECT_TRUE(Exists(full + "/mine.txt"));

    // Asked wrongly, it says so and mounts nothing.
    EXPECT_EQ(RunQuillCommand({"mount", archive}).exitCode, 10);
    EXPECT_EQ(RunQuillCommand({"mount", archive, scratch_ / "missing"}).exitCode, 10);
    EXPECT_EQ(RunQuillCommand({"mount", scratch_ / "none.alz", dir}).exitCode, 9);
    EXPECT_FALSE(IsMounted(dir));
}

}  // namespace
