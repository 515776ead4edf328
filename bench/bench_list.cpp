// Listing speed: Open walks every record of an archive of 100,000 small entries. Its peer is
// one plain sequential read of the same file through the same platform layer, the least any
// listing could cost if it had to look at every byte; the walk reads only the headers, so it
// may beat that on large entries but not on these tiny ones.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mkalz.h"
#include "platform_file.h"
#include "torvex.h"

namespace {

constexpr int ENTRY_COUNT = 100000;
constexpr int RUNS = 7;
constexpr std::uint32_t READ_CHUNK = 64 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeOpen(const std::string& path) {
    const auto start = Clock::now();
    CTorvex reader;
    if (reader.Open(path.c_str()) != 1 || reader.entries.count != ENTRY_COUNT) {
        std::fprintf(stderr, "bench_list: Open failed (lastError %d, %d entries)\n",
                     reader.lastError, reader.entries.count);
        std::exit(1);
    }
    return Seconds(start);
}

double TimeSequentialRead(const std::string& path) {
    const auto start = Clock::now();
    const PlatformHandle handle = PlatformOpenRead(path.c_str());
    std::vector<std::uint8_t> buffer(READ_CHUNK);
    std::uint32_t delivered = 0;
    while (PlatformRead(handle, buffer.data(), READ_CHUNK, &delivered) == PlatformReadResult::OK &&
           delivered == READ_CHUNK) {
    }
    PlatformClose(handle);
    return Seconds(start);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/quill_bench_list_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return 1;
    close(fd);
    const std::string path = pattern;
    const mkalz::Bytes archive = mkalz::ManyEntriesArchive(ENTRY_COUNT);
    mkalz::WriteFile(path, archive);

    std::vector<double> opens;
    std::vector<double> reads;
    for (int run = 0; run < RUNS; ++run) {
        opens.push_back(TimeOpen(path));
        reads.push_back(TimeSequentialRead(path));
    }
    unlink(path.c_str());

    const double open = Median(opens);
    const double read = Median(reads);
    std::printf("archive: %d entries, %zu bytes (file in page cache)\n", ENTRY_COUNT,
                archive.size());
    std::printf("Open (list):      %8.2f ms  %10.0f entries/s  (median of %d)\n", open * 1e3,
                ENTRY_COUNT / open, RUNS);
    std::printf("sequential read:  %8.2f ms  %10.1f MB/s      (median of %d, %u-byte chunks)\n",
                read * 1e3, archive.size() / read / 1e6, RUNS, READ_CHUNK);
    std::printf("Open / read:      %8.2f\n", open / read);
    return 0;
}
