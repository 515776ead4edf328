// `quill t` on deflate and stored entries against the programs people test such files with, in
// the same run and in turns, so that all see the same machine load. Medians of several rounds;
// every file sits in the page cache.
//
// 1. Deflate, text: 60 MB of the system's C headers (about 10:1), against `7zz t` and
//    `unzip -t` on the same data as a zip file and `gzip -t` on it as a .gz file, all made at
//    level 6. Goal: quill at least 2.0x the fastest peer.
// 2. Deflate, machine code: 30 MB of the system's largest shared library (about 3:1), same
//    peers. Goal: 1.6x.
// 3. A stored entry of 256 MB of the same two kinds of data, against `7zz t` on a stored zip.
//    Goal: 2.0x; quill is then bound by reading.
// Peers that are not installed are left out. QUILL_BENCH_BEFORE may name another build of quill
// (an earlier version, say), which then races as one more peer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_command.h"
#include "bench_corpus.h"
#include "bench_text.h"
#include "bench_zip.h"
#include "mkalz.h"

#ifndef QUILL_BINARY
#error "QUILL_BINARY must name the built quill command"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The shared host's speed drifts from one second to the next; nine rounds keep one slow
// stretch from deciding a median.
constexpr int RUNS = 9;

// Contender 0 is quill.
void Report(const char* title, const std::vector<Contender>& contenders, std::size_t bytes,
            double goal) {
    std::printf("\n%s, %.1f MB, median of %d:\n", title, bytes / 1e6, RUNS);
    const double ours = MedianOf(contenders[0].times);
    double fastestPeer = 0;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        const double time = MedianOf(contenders[i].times);
        std::printf("  %-12s %8.3f s  %7.1f MB/s", contenders[i].label.c_str(), time,
                    bytes / time / 1e6);
        if (i > 0) {
            std::printf("   quill %.2fx", time / ours);
            // An earlier quill is measured beside the others, not counted among them.
            const bool otherQuill = contenders[i].label.rfind("quill", 0) == 0;
            if (!otherQuill && (fastestPeer == 0 || time < fastestPeer)) fastestPeer = time;
        }
        std::printf("\n");
    }
    if (fastestPeer > 0) {
        std::printf("  => quill is %.2fx the fastest peer (goal %.1fx)\n", fastestPeer / ours,
                    goal);
    }
}

void Deflated(const std::string& folder, const char* title, const std::string& name,
              const Bytes& content, double goal) {
    const std::string base = folder + "/" + name;
    mkalz::Entry entry;
    entry.name = name + ".dat";
    entry.content = content;
    entry.method = 2;
    entry.sizeWidth = 8;
    mkalz::WriteFile(base + ".alz", mkalz::MakeArchive({entry}));
    mkalz::WriteFile(base + ".dat", content);
    TimeCommand({"zip", "-q", "-6", "-j", base + ".zip", base + ".dat"});
    TimeCommand({"gzip", "-6", "-k", "-f", base + ".dat"});

    std::vector<Contender> contenders = {{"quill t", {QUILL_BINARY, "t", "-q", base + ".alz"}}};
    if (const char* before = std::getenv("QUILL_BENCH_BEFORE")) {
        contenders.push_back({"quill before", {before, "t", "-q", base + ".alz"}});
    }
    if (HaveCommand("7zz") && fs::exists(base + ".zip")) {
        contenders.push_back({"7zz t", {"7zz", "t", base + ".zip"}});
    }
    if (HaveCommand("unzip") && fs::exists(base + ".zip")) {
        contenders.push_back({"unzip -t", {"unzip", "-tq", base + ".zip"}});
    }
    if (fs::exists(base + ".dat.gz")) {
        contenders.push_back({"gzip -t", {"gzip", "-t", base + ".dat.gz"}});
    }
    Race(&contenders, RUNS);
    Report(title, contenders, content.size(), goal);
}

void Stored(const std::string& folder, const Bytes& content) {
    const std::string base = folder + "/stored";
    mkalz::Entry entry;
    entry.name = "stored.dat";
    entry.content = content;
    entry.sizeWidth = 8;
    mkalz::WriteFile(base + ".alz", mkalz::MakeArchive({entry}));
    mkalz::WriteFile(base + ".zip", StoredZip({{"stored.dat", content}}));

    std::vector<Contender> contenders = {{"quill t", {QUILL_BINARY, "t", "-q", base + ".alz"}}};
    if (HaveCommand("7zz")) contenders.push_back({"7zz t", {"7zz", "t", base + ".zip"}});
    Race(&contenders, RUNS);
    Report("one stored entry", contenders, content.size(), 2.0);
}

}  // namespace

// An argument names the one case to run ("text", "code" or "stored"); none runs all three.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    char pattern[] = "/tmp/quill_bench_deflate_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 1;
    const std::string folder = made;
    const Bytes text = HeadersText(60u << 20);
    const Bytes code = LibraryCode(30u << 20);
    if (only.empty() || only == "text") {
        Deflated(folder, "one deflate entry, text", "text", text, 2.0);
    }
    if (only.empty() || only == "code") {
        Deflated(folder, "one deflate entry, machine code", "code", code, 1.6);
    }
    if (only.empty() || only == "stored") {
        Bytes mixed;
        while (mixed.size() < (256u << 20)) {
            mixed.insert(mixed.end(), text.begin(), text.end());
            mixed.insert(mixed.end(), code.begin(), code.end());
        }
        mixed.resize(256u << 20);
        Stored(folder, mixed);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
