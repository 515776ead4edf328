// quill mount against the commands that do the same work, in one run: mounting a large
// listing against `quill l` plus FUSE's own start-up, reading a large block-sorting entry
// through once with cat against `quill p`, 300 random 4 KiB reads after one pass against that
// pass (block-sorting and deflate), and the first read in the middle of an unread entry
// against decoding up to there (quill p until it has written half the entry, and half of the
// mount's own pass). Needs root and /dev/fuse; says so otherwise.
//
// On a shared machine the wall times swing with the load; the CPU time of the pass (the mount
// process and cat) against that of quill p says whether the mount does more work.
//
// The default cache keeps the whole entry for later reads, all of it fresh memory, which a
// virtual machine's host may charge far more for than the decoding it holds; the pass is also
// timed with a cache smaller than the entry, whose memory is used again, to show that share.
//
// Random reads are made with the kernel's pages of the file dropped first (POSIX_FADV_DONTNEED),
// so each one reaches quill; what answers it is quill's own cache of decoded pieces, printed
// for the default cache and for one smaller than the entry.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_command.h"
#include "bench_text.h"
#include "mkalz.h"

namespace {

namespace fs = std::filesystem;
constexpr int RUNS = 5;
constexpr std::size_t ENTRY_SIZE = 40u << 20;

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Unmount(const std::string& dir) {
    TimeCommand({"fusermount3", "-u", dir});
}

double TimedMount(const std::string& archive, const std::string& dir) {
    const double seconds = TimeCommand({QUILL_BINARY, "mount", archive, dir});
    Unmount(dir);
    return seconds;
}

// quill mount -f as a child, so that its CPU time can be read and its end awaited (a mount
// that was just unmounted may still be answering requests the kernel had sent): its process
// id once the mount is there, or -1.
pid_t MountInForeground(const std::string& archive, const std::string& dir,
                        const char* cacheMib = nullptr) {
    struct stat parent;
    if (stat((dir + "/..").c_str(), &parent) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int nowhere = open("/dev/null", O_RDWR);
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        if (cacheMib != nullptr) {
            execl(QUILL_BINARY, QUILL_BINARY, "mount", "-f", "--cache-size", cacheMib,
                  archive.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        }
        execl(QUILL_BINARY, QUILL_BINARY, "mount", "-f", archive.c_str(), dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        struct stat here;
        if (stat(dir.c_str(), &here) == 0 && here.st_dev != parent.st_dev) return child;
        usleep(10000);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return -1;
}

void UnmountForeground(const std::string& dir, pid_t pid) {
    Unmount(dir);
    waitpid(pid, nullptr, 0);
}

// User and system time of a running process, in seconds.
double ProcessCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields from the third on follow the command name's closing parenthesis; utime and stime
    // are the 14th and 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Milliseconds to write a byte into every page of `bytes` of fresh memory, and of as much again
// right after giving the first back. Where a virtual machine's host takes back what its guest
// left free, the first costs many times the second: the default cache's pass pays that for
// every piece it keeps, where quill p uses its buffers again. A host takes such memory back a
// few seconds after it was freed, so what earlier commands freed is given time to go first.
std::pair<double, double> FreshMemoryMs(std::size_t bytes) {
    sleep(10);
    double ms[2] = {-1, -1};
    for (double& each : ms) {
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) break;
        madvise(block, bytes, MADV_HUGEPAGE);  // as the cache's blocks are
        auto* pages = static_cast<volatile std::uint8_t*>(block);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes; at += 4096)
            pages[at] = 1;
        each = Seconds(start) * 1000;
        munmap(block, bytes);
    }
    return {ms[0], ms[1]};
}

// Reads at each offset after dropping the kernel's pages of the file.
double RandomReads(const std::string& path, const std::vector<std::uint64_t>& offsets) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<char> buffer(4096);
    const auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t offset : offsets) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)) <= 0) {
            close(fd);
            return -1;
        }
    }
    const double seconds = Seconds(start);
    close(fd);
    return seconds;
}

double ReadAt(const std::string& path, std::uint64_t offset) {
    return RandomReads(path, {offset});
}

}  // namespace

int main() {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || geteuid() != 0) {
        std::printf("bench_mount: needs root and /dev/fuse; nothing measured\n");
        return 0;
    }
    const fs::path folder = fs::temp_directory_path() / ("bench_mount." + std::to_string(getpid()));
    fs::create_directories(folder / "m");
    const std::string dir = (folder / "m").string();

    // ---- mounting a large listing --------------------------------------------------------------
    const std::string many = (folder / "many.alz").string();
    mkalz::WriteFile(many, mkalz::ManyEntriesArchive(100000));
    const std::string one = (folder / "one.alz").string();
    mkalz::WriteFile(one, mkalz::MakeArchive({mkalz::TextEntry("a.txt", "a")}));
    std::vector<double> mountMany, list, mountOne;
    for (int run = 0; run < RUNS; ++run) {
        mountMany.push_back(TimedMount(many, dir));
        list.push_back(TimeCommand({QUILL_BINARY, "l", many}));
        mountOne.push_back(TimedMount(one, dir));
    }
    const double peer = MedianOf(list) + MedianOf(mountOne);
    std::printf(
        "mount of 100,000 entries: %.3f s; quill l %.3f s + FUSE start-up (one entry) "
        "%.3f s = %.3f s; mount / (l + start-up) = %.2fx\n",
        MedianOf(mountMany), MedianOf(list), MedianOf(mountOne), peer, MedianOf(mountMany) / peer);

    const std::pair<double, double> memory = FreshMemoryMs(ENTRY_SIZE);
    std::printf(
        "fresh memory, %zu MB: first touched %.1f ms, touched again after it was given back "
        "%.1f ms\n",
        ENTRY_SIZE >> 20, memory.first, memory.second);

    // ---- one large entry per method
    // --------------------------------------------------------------
    const mkalz::Bytes text = BenchText(ENTRY_SIZE, 3);
    for (const std::uint8_t method : {std::uint8_t{1}, std::uint8_t{2}}) {
        const char* label = method == 1 ? "block-sorting" : "deflate";
        const std::string archive = (folder / "big.alz").string();
        mkalz::Entry entry;
        entry.name = "big.txt";
        entry.content = text;
        entry.method = method;
        mkalz::WriteFile(archive, mkalz::MakeArchive({entry}));
        const std::string file = dir + "/big.txt";

        std::mt19937_64 random(9);
        std::vector<std::uint64_t> offsets(300);
        for (std::uint64_t& offset : offsets)
            offset = random() % (ENTRY_SIZE - 4096);
        std::vector<double> cat, print, randomDefault, randomSmall, middle, catCpu, printCpu,
            printToMiddle, catSmall, catSmallCpu;
        // quill p stopped once it has written the first half: what decoding up to the middle
        // costs as a command, its start-up included.
        const std::string toMiddle = std::string(QUILL_BINARY) + " p '" + archive + "' | head -c " +
                                     std::to_string(ENTRY_SIZE / 2) + " >/dev/null";
        for (int run = 0; run < RUNS; ++run) {
            double cpu = 0;
            print.push_back(TimeCommand({QUILL_BINARY, "p", archive}, "", &cpu));
            printCpu.push_back(cpu);
            const pid_t server = MountInForeground(archive, dir);
            if (server < 0) return 1;
            const double before = ProcessCpu(server);
            cat.push_back(TimeCommand({"cat", file}, "", &cpu));
            catCpu.push_back(ProcessCpu(server) - before + cpu);
            randomDefault.push_back(RandomReads(file, offsets));
            UnmountForeground(dir, server);
            // A cache of 8 MiB holds a fifth of the entry: most reads decode their piece again.
            const pid_t small = MountInForeground(archive, dir, "8");
            if (small < 0) return 1;
            const double smallBefore = ProcessCpu(small);
            catSmall.push_back(TimeCommand({"cat", file}, "", &cpu));
            catSmallCpu.push_back(ProcessCpu(small) - smallBefore + cpu);
            randomSmall.push_back(RandomReads(file, offsets));
            UnmountForeground(dir, small);
            const pid_t fresh = MountInForeground(archive, dir);
            if (fresh < 0) return 1;
            middle.push_back(ReadAt(file, ENTRY_SIZE / 2));
            UnmountForeground(dir, fresh);
            printToMiddle.push_back(TimeCommand({"sh", "-c", toMiddle}));
        }
        const double pass = MedianOf(cat);
        std::printf(
            "%s, %zu MB: cat through the mount %.3f s, quill p %.3f s: "
            "cat speed / p speed = %.2fx%s\n",
            label, ENTRY_SIZE >> 20, pass, MedianOf(print), MedianOf(print) / pass,
            // Only the block-sorting pass has a goal: quill p decodes deflate with libdeflate,
            // which takes whole buffers, where the mount streams through zlib.
            method == 1 ? " (goal >= 0.9x)" : "");
        std::printf(
            "%s: CPU time of the pass: mount process + cat %.3f s, quill p %.3f s: "
            "p / (mount + cat) = %.2fx\n",
            label, MedianOf(catCpu), MedianOf(printCpu), MedianOf(printCpu) / MedianOf(catCpu));
        std::printf(
            "%s: the same pass with an 8 MiB cache (its memory used again, not kept): %.3f s = "
            "%.2fx quill p; CPU time %.3f s = %.2fx\n",
            label, MedianOf(catSmall), MedianOf(print) / MedianOf(catSmall), MedianOf(catSmallCpu),
            MedianOf(printCpu) / MedianOf(catSmallCpu));
        std::printf(
            "%s: 300 random 4 KiB reads after one pass: %.3f s = %.3f of the pass "
            "(goal < 0.2); with an 8 MiB cache %.3f s = %.2f of the pass\n",
            label, MedianOf(randomDefault), MedianOf(randomDefault) / pass, MedianOf(randomSmall),
            MedianOf(randomSmall) / pass);
        std::printf(
            "%s: first read in the middle of the unread entry %.3f s; quill p up to there "
            "%.3f s: %.2fx (goal <= 1x); half of the pass %.3f s: %.2fx\n",
            label, MedianOf(middle), MedianOf(printToMiddle),
            MedianOf(middle) / MedianOf(printToMiddle), pass / 2, MedianOf(middle) / (pass / 2));
    }
    fs::remove_all(folder);
    return 0;
}
