// Whole commands across cores, each against its peers in the same run and in turns, so that
// all see the same machine load. Medians of several runs; every file sits in the page cache.
//
// 1. One block-sorting entry: `quill t -T 1` and `-T 2` on a 40 MB text entry and a 30 MB
//    binary entry, against lbzip2 (all cores and -n1), pbzip2, `7zz t` and bzip2 testing the
//    same data as a .bz2 file. On two cores, `-T 1` also runs held to each core in turn: the
//    shared host does not always run both at one speed, and the two speeds added give the
//    most that `-T 2` could reach over `-T 1` in that round. Then `-T 1` and `-T 2` once more,
//    each timed right after a run of its own.
// 2. One deflate entry of 64 MB: `quill t` against `7zz t` and `unzip -t` on the same data as a
//    zip file, and `gzip -t` on it as a .gz file.
// 3. Eight deflate entries of 24 MiB: `quill t -T 2` against `-T 1`, with the machine's own
//    ceiling (two threads of arithmetic) beside it.
// Peers that are not installed are left out.
//
// With --cores LIST (e.g. --cores 1,2,4,8,15) it runs the sweep instead: for each count N, the
// benchmark holds itself and every command it starts to cores 0 to N - 1 (as taskset -c
// 0-(N-1) would) and races `quill t -T N` against `lbzip2 -t -n N`, `7zz t -mmtN` and
// `pbzip2 -t -pN` on the 40 MB text, the 30 MB binary and a 200 MB text entry, in turns,
// medians of 3 (--runs N for more). One table: the best peer's time over quill's, quill's speed-up
// over its own -T 1, -T N over -T N/2, and quill's largest resident size over lbzip2's.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_command.h"
#include "bench_corpus.h"
#include "bench_text.h"
#include "mkalz.h"

#ifndef QUILL_BINARY
#error "QUILL_BINARY must name the built quill command"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The shared host's speed drifts by a third from one second to the next; nine rounds keep
// one slow stretch from deciding a median.
constexpr int RUNS = 9;

void Report(const std::vector<Contender>& contenders, std::size_t ours, std::size_t bytes) {
    double fastestPeer = 0;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        const double time = MedianOf(contenders[i].times);
        std::printf("  %-22s %8.3f s  %7.1f MB/s", contenders[i].label.c_str(), time,
                    bytes / time / 1e6);
        if (i != ours) {
            std::printf("   quill %.2fx", time / MedianOf(contenders[ours].times));
            if (contenders[i].label.rfind("quill", 0) != 0 &&
                (fastestPeer == 0 || time < fastestPeer)) {
                fastestPeer = time;
            }
        }
        std::printf("\n");
    }
    if (fastestPeer > 0) {
        std::printf("  => %s is %.2fx the fastest peer\n", contenders[ours].label.c_str(),
                    fastestPeer / MedianOf(contenders[ours].times));
    }
}

// Contenders 2 and 3, on a machine of two cores, are -T 1 held to core 0 and to core 1.
std::vector<Contender> BlockSortingContenders(const std::string& alz, const std::string& bz2,
                                              bool perCore) {
    std::vector<Contender> c = {{"quill t -T 1", {QUILL_BINARY, "t", "-q", "-T", "1", alz}},
                                {"quill t -T 2", {QUILL_BINARY, "t", "-q", "-T", "2", alz}}};
    if (perCore) {
        for (int core = 0; core < 2; ++core) {
            c.push_back({"quill t -T 1, core " + std::to_string(core),
                         {QUILL_BINARY, "t", "-q", "-T", "1", alz}});
            c.back().core = core;
        }
    }
    if (HaveCommand("lbzip2")) {
        c.push_back({"lbzip2 -t (2 threads)", {"lbzip2", "-t", "-n", "2", bz2}});
        c.push_back({"lbzip2 -t -n1", {"lbzip2", "-t", "-n", "1", bz2}});
    }
    if (HaveCommand("pbzip2")) c.push_back({"pbzip2 -t -p2", {"pbzip2", "-t", "-p2", bz2}});
    if (HaveCommand("7zz")) c.push_back({"7zz t", {"7zz", "t", bz2}});
    if (HaveCommand("bzip2")) c.push_back({"bzip2 -t", {"bzip2", "-t", bz2}});
    return c;
}

// `two` (-T 2) over `one` (-T 1), each timed right after a run of its own, in turns, median of
// the rounds' ratios. In Race's rounds a run of -T 2 finds only what -T 1 freed just before it;
// the rest of its memory was freed seconds earlier, and a virtual machine's host may have taken
// such memory back by then, so touching it costs far more (see docs/performance.md). Here it
// finds the memory the same command just freed.
double BackToBack(const Contender& one, const Contender& two) {
    const auto twice = [](const Contender& c) {
        const double time = TimeCommand(c.argv) < 0 ? -1 : TimeCommand(c.argv);
        if (time < 0) {
            std::fprintf(stderr, "bench_parallel: %s failed\n", c.label.c_str());
            std::exit(1);
        }
        return time;
    };
    std::vector<double> ratios;
    for (int run = 0; run < RUNS; ++run) {
        const double first = twice(one);
        ratios.push_back(first / twice(two));
    }
    return MedianOf(ratios);
}

// The machine's own ceiling: the same arithmetic on one thread and on two at once.
double Spin(int threads) {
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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           threads;
}

double PeakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

// One corpus as an archive of one block-sorting entry and as a .bz2 file of the same data.
struct SweepCorpus {
    std::string label;
    std::string alz;
    std::string bz2;
    std::size_t bytes;
};

// The largest resident size of one run of argv on cores 0 to cores - 1, in MB, or -1. Measured
// through /usr/bin/time: a child's ru_maxrss starts from the high-water mark of the process
// that spawned it, which for this benchmark is the size of its corpora.
double PeakMegabytes(const std::vector<std::string>& argv, int cores) {
    char path[] = "/tmp/bench-parallel-peak-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", path};
    timed.insert(timed.end(), argv.begin(), argv.end());
    double peak = -1;
    if (TimeCommand(timed, "", nullptr, -1, cores) >= 0) {
        std::ifstream result(path);
        double kilobytes = 0;
        if (result >> kilobytes) peak = kilobytes / 1e3;
    }
    std::remove(path);
    return peak;
}

SweepCorpus PrepareCorpus(const std::string& folder, const char* what, const Bytes& content) {
    const std::string base = folder + "/" + what;
    if (!fs::exists(base + ".alz")) {
        mkalz::Entry entry;
        entry.name = std::string(what) + ".dat";
        entry.content = content;
        entry.method = 1;
        mkalz::WriteFile(base + ".alz", mkalz::MakeArchive({entry}));
        mkalz::WriteFile(base + ".dat", content);
        TimeCommand({"bzip2", "-9", "-k", "-f", base + ".dat"});
    }
    return {what, base + ".alz", base + ".dat.bz2", content.size()};
}

void Sweep(const std::string& folder, const std::vector<int>& counts, int runs) {
    std::string library;
    const SweepCorpus corpora[] = {
        PrepareCorpus(folder, "text", HeadersText(40u << 20)),
        PrepareCorpus(folder, "binary", LibraryCode(30u << 20, &library)),
        PrepareCorpus(folder, "text200", HeadersText(200u << 20)),
    };
    std::printf("sweep: text %.1f MB, binary %.1f MB (%s), text200 %.1f MB; medians of %d\n",
                corpora[0].bytes / 1e6, corpora[1].bytes / 1e6, library.c_str(),
                corpora[2].bytes / 1e6, runs);
    // quill's median time per corpus and core count, for -T N against -T N/2 and -T 1.
    std::vector<std::vector<double>> quill(std::size(corpora));
    std::vector<std::string> rows;
    for (const int n : counts) {
        cpu_set_t before;
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t held;
        CPU_ZERO(&held);
        for (int c = 0; c < n; ++c)
            CPU_SET(c, &held);
        sched_setaffinity(0, sizeof held, &held);
        std::string row = std::to_string(n);
        std::string memory;
        for (std::size_t k = 0; k < std::size(corpora); ++k) {
            const SweepCorpus& corpus = corpora[k];
            const std::string jobs = std::to_string(n);
            std::vector<Contender> c = {
                {"quill", {QUILL_BINARY, "t", "-q", "-T", jobs, corpus.alz}}};
            if (HaveCommand("lbzip2"))
                c.push_back({"lbzip2", {"lbzip2", "-t", "-n", jobs, corpus.bz2}});
            if (HaveCommand("7zz")) c.push_back({"7zz", {"7zz", "t", "-mmt" + jobs, corpus.bz2}});
            if (HaveCommand("pbzip2"))
                c.push_back({"pbzip2", {"pbzip2", "-t", "-p" + jobs, corpus.bz2}});
            for (Contender& contender : c)
                contender.firstCores = n;
            Race(&c, runs);
            const double ours = MedianOf(c[0].times);
            quill[k].push_back(ours);
            std::size_t best = 0;
            for (std::size_t i = 1; i < c.size(); ++i) {
                if (best == 0 || MedianOf(c[i].times) < MedianOf(c[best].times)) best = i;
            }
            char cell[96];
            if (best == 0) {
                std::snprintf(cell, sizeof cell, " | %.3f s", ours);
            } else {
                std::snprintf(cell, sizeof cell, " | %.2f (%s %.3f s, quill %.3f s)",
                              MedianOf(c[best].times) / ours, c[best].label.c_str(),
                              MedianOf(c[best].times), ours);
            }
            row += cell;
            if (c.size() > 1 && c[1].label == "lbzip2" && access("/usr/bin/time", X_OK) == 0) {
                std::snprintf(cell, sizeof cell, "%s%.0f/%.0f", memory.empty() ? "" : ", ",
                              PeakMegabytes(c[0].argv, n), PeakMegabytes(c[1].argv, n));
                memory += cell;
            }
        }
        sched_setaffinity(0, sizeof before, &before);
        char cell[128];
        const std::size_t at = quill[0].size() - 1;
        std::snprintf(cell, sizeof cell, " | %.2f", quill[0].front() / quill[0][at]);
        row += counts.front() == 1 ? cell : " | ";
        // -T N over -T N/2, where N/2 was swept too.
        std::string halves;
        for (std::size_t k = 0; k < std::size(corpora); ++k) {
            for (std::size_t i = 0; i < at; ++i) {
                if (counts[i] * 2 == n || (n % 2 == 1 && counts[i] == n / 2 + 1) ||
                    (n % 2 == 1 && counts[i] == n / 2)) {
                    std::snprintf(cell, sizeof cell, "%s%.2f", halves.empty() ? "" : ", ",
                                  quill[k][i] / quill[k][at]);
                    halves += cell;
                    break;
                }
            }
        }
        row += " | " + halves + " | " + memory + " |";
        rows.push_back(row);
        std::printf("  %d cores done\n", n);
        std::fflush(stdout);
    }
    std::printf(
        "\nbest peer's time / quill's (pinned to cores 0..N-1):\n\n"
        "| cores | 40 MB text | 30 MB binary | 200 MB text | quill -T 1 / -T N (40 MB) "
        "| -T N/2 / -T N (text, binary, text200) | peak MB quill/lbzip2 (same) |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const std::string& row : rows)
        std::printf("| %s\n", row.c_str());
}
}  // namespace

// bench_parallel [--cores LIST [--runs N]] [FOLDER]: with FOLDER, the inputs are kept there and
// reused by later runs. --runs sets the sweep's runs per median (3): on a shared machine three
// cannot outvote a burst of other work.
int main(int argc, char** argv) {
    std::string folder;
    std::vector<int> sweep;
    int sweepRuns = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cores" && i + 1 < argc) {
            for (const char* at = argv[++i]; *at != '\0';) {
                char* end = nullptr;
                const long n = std::strtol(at, &end, 10);
                if (end == at || n < 1 || n > CPU_SETSIZE) {
                    std::fprintf(stderr, "bench_parallel: --cores takes counts such as 1,2,4,8\n");
                    return 2;
                }
                sweep.push_back(static_cast<int>(n));
                at = *end == ',' ? end + 1 : end;
            }
        } else if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 99) {
                std::fprintf(stderr, "bench_parallel: --runs takes a count from 1 to 99\n");
                return 2;
            }
            sweepRuns = static_cast<int>(n);
        } else {
            folder = argv[i];
        }
    }
    bool keep = !folder.empty();
    if (keep) {
        fs::create_directories(folder);
    } else {
        folder = (fs::temp_directory_path() / "bench-parallel-XXXXXX").string();
        if (mkdtemp(&folder[0]) == nullptr) return 1;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("%u cores; load average at start: ", cores);
    std::fflush(stdout);
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, load) != nullptr) std::printf("%s", line);
        std::fclose(load);
    }

    if (!sweep.empty()) {
        Sweep(folder, sweep, sweepRuns);
        if (!keep) fs::remove_all(folder);
        return 0;
    }

    // 1. One block-sorting entry.
    std::string library;
    const struct {
        const char* what;
        Bytes content;
    } corpora[] = {{"text", HeadersText(40u << 20)}, {"binary", LibraryCode(30u << 20, &library)}};
    for (const auto& corpus : corpora) {
        const std::string base = folder + "/" + corpus.what;
        if (!fs::exists(base + ".alz")) {
            mkalz::Entry entry;
            entry.name = std::string(corpus.what) + ".dat";
            entry.content = corpus.content;
            entry.method = 1;
            mkalz::WriteFile(base + ".alz", mkalz::MakeArchive({entry}));
            mkalz::WriteFile(base + ".dat", corpus.content);
            TimeCommand({"bzip2", "-9", "-k", "-f", base + ".dat"});
        }
        const bool perCore = cores == 2;
        std::vector<Contender> contenders =
            BlockSortingContenders(base + ".alz", base + ".dat.bz2", perCore);
        Race(&contenders, RUNS);
        std::printf("\none block-sorting entry, %s%s%s, %.1f MB, median of %d:\n", corpus.what,
                    corpus.what == std::string("binary") ? ": " : "",
                    corpus.what == std::string("binary") ? library.c_str() : "",
                    corpus.content.size() / 1e6, RUNS);
        Report(contenders, 1, corpus.content.size());
        // -T 1 and -T 2 run back to back in every round, so the ratio within a round is the
        // one a drift of the host's speed disturbs least.
        std::vector<double> paired, busy, cpuPaired, ceiling, reached, coreSpeeds;
        for (int run = 0; run < RUNS; ++run) {
            paired.push_back(contenders[0].times[run] / contenders[1].times[run]);
            busy.push_back(contenders[1].cpu[run] / contenders[1].times[run]);
            cpuPaired.push_back(contenders[1].cpu[run] / contenders[0].cpu[run]);
            if (perCore) {
                const double core0 = contenders[2].times[run];
                const double core1 = contenders[3].times[run];
                ceiling.push_back(contenders[0].times[run] * (1 / core0 + 1 / core1));
                reached.push_back(paired.back() / ceiling.back());
                coreSpeeds.push_back(std::min(core0, core1) / std::max(core0, core1));
            }
        }
        std::printf("  quill -T 2 / -T 1: %.2fx (median of the rounds' own ratios: %.2fx)\n",
                    MedianOf(contenders[0].times) / MedianOf(contenders[1].times),
                    MedianOf(paired));
        // The speed-up is the cores kept busy divided by the growth in CPU time: a shortfall in
        // the first is idle waiting, in the second cores that run slower side by side.
        std::printf("  quill -T 2 kept %.2f cores busy; its CPU time was %.2fx that of -T 1\n",
                    MedianOf(busy), MedianOf(cpuPaired));
        if (perCore) {
            // -T 1 may land on either core, so the round's own -T 1 time is the yardstick.
            std::printf(
                "  the slower core ran -T 1 at %.2f the speed of the faster; both together "
                "could reach %.2fx -T 1, and -T 2 reached %.0f%% of that\n",
                MedianOf(coreSpeeds), MedianOf(ceiling), 100 * MedianOf(reached));
        }
        std::printf("  quill -T 2 / -T 1, each right after a run of its own: %.2fx\n",
                    BackToBack(contenders[0], contenders[1]));
    }

    // 2. One deflate entry.
    {
        const std::string base = folder + "/deflate";
        const Bytes content = BenchText(64u << 20, 11);
        if (!fs::exists(base + ".alz")) {
            mkalz::Entry entry;
            entry.name = "deflate.dat";
            entry.content = content;
            entry.method = 2;
            entry.sizeWidth = 8;
            mkalz::WriteFile(base + ".alz", mkalz::MakeArchive({entry}));
            mkalz::WriteFile(base + ".dat", content);
            TimeCommand({"zip", "-q", "-6", "-j", base + ".zip", base + ".dat"});
            TimeCommand({"gzip", "-6", "-k", "-f", base + ".dat"});
        }
        std::vector<Contender> contenders = {{"quill t", {QUILL_BINARY, "t", "-q", base + ".alz"}}};
        if (HaveCommand("7zz")) contenders.push_back({"7zz t", {"7zz", "t", base + ".zip"}});
        if (HaveCommand("unzip")) {
            contenders.push_back({"unzip -t", {"unzip", "-tq", base + ".zip"}});
        }
        if (HaveCommand("gzip")) {
            contenders.push_back({"gzip -t", {"gzip", "-t", base + ".dat.gz"}});
        }
        Race(&contenders, RUNS);
        std::printf("\none deflate entry, %.1f MB, median of %d:\n", content.size() / 1e6, RUNS);
        Report(contenders, 0, content.size());
    }

    // 3. Several deflate entries, entries side by side.
    {
        const std::string archive = folder + "/entries.alz";
        constexpr int ENTRIES = 8;
        constexpr std::size_t ENTRY_SIZE = 24u << 20;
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
        std::vector<Contender> contenders = {
            {"quill t -T 1", {QUILL_BINARY, "t", "-q", "-T", "1", archive}},
            {"quill t -T 2", {QUILL_BINARY, "t", "-q", "-T", "2", archive}}};
        Race(&contenders, RUNS);
        std::vector<double> ceiling;
        for (int run = 0; run < 3; ++run)
            ceiling.push_back(Spin(1) / Spin(2));
        std::printf("\n%d deflate entries of %zu MiB, median of %d:\n", ENTRIES, ENTRY_SIZE >> 20,
                    RUNS);
        Report(contenders, 1, static_cast<std::size_t>(ENTRIES) * ENTRY_SIZE);
        std::printf("  (machine ceiling, two threads of arithmetic: %.2fx)\n", MedianOf(ceiling));
    }
    std::printf("\nlargest resident size of any command run: %.1f MB\n", PeakKilobytes() / 1e3);
    if (!keep) fs::remove_all(folder);
    return 0;
}
