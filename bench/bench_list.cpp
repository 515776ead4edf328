// Listing speed on an archive of 100,000 small stored entries, against the zip listers on the
// same files as a zip, all in one run and in turns so that all see the same machine load:
// - Open in this process (the record walk alone), and one plain sequential read of the file,
//   the least any listing could cost if it looked at every byte;
// - `quill l` against `unzip -l` and `7zz l`, each a whole command as a user runs it;
// - `quill x` against `unzip` extracting the first 20,000 of those files into empty folders.
// Peers that are not installed are left out.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_command.h"
#include "bench_zip.h"
#include "mkalz.h"
#include "platform_file.h"
#include "torvex.h"

#ifndef QUILL_BINARY
#error "QUILL_BINARY must name the built quill command"
#endif

namespace {

constexpr int ENTRY_COUNT = 100000;
constexpr int SMALL_COUNT = 20000;
constexpr int RUNS = 7;
constexpr std::uint32_t READ_CHUNK = 64 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// The files of mkalz's ManyEntriesArchive, name for name and byte for byte.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> SameFiles(int count) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dir%03d/file%06d.txt", i / 1000, i);
        files.emplace_back(name, std::vector<std::uint8_t>(static_cast<std::size_t>(i % 64),
                                                           static_cast<std::uint8_t>(i)));
    }
    return files;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "bench-list-XXXXXX").string();
    if (mkdtemp(&folder[0]) == nullptr) return 1;
    const std::string path = folder + "/many.alz";
    const std::string zip = folder + "/many.zip";
    const mkalz::Bytes archive = mkalz::ManyEntriesArchive(ENTRY_COUNT);
    mkalz::WriteFile(path, archive);
    mkalz::WriteFile(zip, StoredZip(SameFiles(ENTRY_COUNT)));
    const std::string smallAlz = folder + "/small.alz";
    const std::string smallZip = folder + "/small.zip";
    mkalz::WriteFile(smallAlz, mkalz::ManyEntriesArchive(SMALL_COUNT));
    mkalz::WriteFile(smallZip, StoredZip(SameFiles(SMALL_COUNT)));

    std::vector<Contender> commands = {{"quill l", {QUILL_BINARY, "l", path}, {}}};
    if (HaveCommand("unzip")) commands.push_back({"unzip -l", {"unzip", "-l", zip}, {}});
    if (HaveCommand("7zz")) commands.push_back({"7zz l", {"7zz", "l", zip}, {}});
    for (Contender& command : commands) {
        if (TimeCommand(command.argv) < 0) {  // also brings the files into the page cache
            std::fprintf(stderr, "bench_list: %s failed\n", command.label.c_str());
            return 1;
        }
    }

    std::vector<double> opens;
    std::vector<double> reads;
    for (int run = 0; run < RUNS; ++run) {
        opens.push_back(TimeOpen(path));
        reads.push_back(TimeSequentialRead(path));
        for (Contender& command : commands)
            command.times.push_back(TimeCommand(command.argv));
    }

    // Extraction into a fresh empty folder each time; the folders are removed between runs.
    std::vector<Contender> extractors = {
        {"quill x", {QUILL_BINARY, "x", "-q", "-d", folder + "/out", smallAlz}, {}}};
    if (HaveCommand("unzip")) {
        extractors.push_back({"unzip", {"unzip", "-q", "-d", folder + "/out", smallZip}, {}});
    }
    for (int run = 0; run < RUNS; ++run) {
        for (Contender& command : extractors) {
            fs::remove_all(folder + "/out");
            fs::create_directory(folder + "/out");
            command.times.push_back(TimeCommand(command.argv));
        }
    }
    fs::remove_all(folder);

    const double open = MedianOf(opens);
    const double read = MedianOf(reads);
    std::printf("archive: %d stored entries, %zu bytes (files in page cache), medians of %d\n",
                ENTRY_COUNT, archive.size(), RUNS);
    std::printf("Open (record walk):  %8.2f ms  %10.0f entries/s\n", open * 1e3,
                ENTRY_COUNT / open);
    std::printf("sequential read:     %8.2f ms  (Open / read %.2f)\n", read * 1e3, open / read);
    const double quill = MedianOf(commands[0].times);
    for (const Contender& command : commands) {
        const double time = MedianOf(command.times);
        std::printf("%-10s           %8.2f ms", command.label.c_str(), time * 1e3);
        if (&command != &commands[0]) std::printf("  quill l is %.2fx faster", time / quill);
        std::printf("\n");
    }
    std::printf("extract %d small stored files into an empty folder:\n", SMALL_COUNT);
    const double quillX = MedianOf(extractors[0].times);
    for (const Contender& command : extractors) {
        const double time = MedianOf(command.times);
        std::printf("%-10s           %8.2f ms", command.label.c_str(), time * 1e3);
        if (&command != &extractors[0]) std::printf("  quill x is %.2fx faster", time / quillX);
        std::printf("\n");
    }
    return 0;
}
