// quill t over several workers against quill t with one, in one run: an archive of large
// deflate entries (written into a temporary folder), tested by the built command with -j 1 and
// -j 2 in turns so that both see the same machine load. Each worker opens its own reader, so
// the ratio shows what the second core adds and what the ordered output and the second
// archive walk cost. Medians of several runs; the archive sits in the page cache.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_text.h"
#include "mkalz.h"

#ifndef QUILL_BINARY
#error "QUILL_BINARY must name the built quill command"
#endif

constexpr int ENTRIES = 8;
constexpr std::size_t ENTRY_SIZE = 24u << 20;
constexpr int RUNS = 7;

// Seconds of one `quill t -q -j N ARCHIVE`; exits on any status but 0.
static double TimeTest(const std::string& archive, int jobs) {
    const std::string count = std::to_string(jobs);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(QUILL_BINARY, QUILL_BINARY, "t", "-q", "-j", count.c_str(), archive.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_parallel: quill t -j %d failed\n", jobs);
        std::exit(1);
    }
    return seconds;
}

// The machine's own ceiling, measured beside quill: the same arithmetic on one thread and on
// two at once. Other work on the machine shows up here first; a ceiling well under 2 means
// the run says nothing about quill's scaling.
static double Spin(int threads) {
    const auto work = [] {
        volatile std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < 200000000u; ++i)
            sum = sum + i * i;
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back(work);
    for (std::thread& thread : running)
        thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / threads;
}

static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// bench_parallel [ARCHIVE]: with ARCHIVE, the archive is kept there and reused by later runs.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string folder;
    std::string archive;
    if (argc > 1) {
        archive = argv[1];
    } else {
        folder = (fs::temp_directory_path() / "bench-parallel-XXXXXX").string();
        if (mkdtemp(&folder[0]) == nullptr) {
            std::perror("bench_parallel: mkdtemp");
            return 1;
        }
        archive = folder + "/large.alz";
    }
    if (!fs::exists(archive)) {
        std::vector<mkalz::Entry> entries(ENTRIES);
        for (int i = 0; i < ENTRIES; ++i) {
            entries[i].name = "part" + std::to_string(i) + ".txt";
            entries[i].content =
                BenchText(ENTRY_SIZE, static_cast<std::uint32_t>(i) * 2654435761u + 1);
            entries[i].method = 2;
        }
        mkalz::WriteFile(archive, mkalz::MakeArchive(entries));
    }

    TimeTest(archive, 1);  // page cache
    std::vector<double> one;
    std::vector<double> two;
    std::vector<double> ceiling;
    for (int run = 0; run < RUNS; ++run) {
        one.push_back(TimeTest(archive, 1));
        two.push_back(TimeTest(archive, 2));
        ceiling.push_back(Spin(1) / Spin(2));
    }
    const double mb = static_cast<double>(ENTRIES) * ENTRY_SIZE / (1 << 20);
    std::printf("quill t, %d deflate entries of %zu MiB, median of %d runs\n", ENTRIES,
                ENTRY_SIZE >> 20, RUNS);
    std::printf("  -j 1  %7.3f s  %7.1f MiB/s\n", Median(one), mb / Median(one));
    std::printf("  -j 2  %7.3f s  %7.1f MiB/s\n", Median(two), mb / Median(two));
    std::printf(
        "  -j 2 / -j 1 speed: %.2fx   (machine ceiling, two threads of arithmetic: %.2fx)\n",
        Median(one) / Median(two), Median(ceiling));
    if (!folder.empty()) fs::remove_all(folder);
    return 0;
}
