// Decompression throughput of our decoder against libbz2's, on the same blocks in each one's own
// framing: libbz2 compresses a corpus once, the converter re-frames its stream as DLZ, and both
// decoders expand their stream in one call per run. Prints MB/s (decompressed bytes, 10^6) and
// the ratio, each the median of several runs.
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dlz.h"
#include "dlz_convert.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 24u << 20 is 25,165,824 bytes. Measure divides by 10^6, so a full corpus prints as 25.2 MB.
constexpr std::size_t CORPUS_BYTES = 24u << 20;
constexpr std::size_t RANDOM_BYTES = 8u << 20;
constexpr int RUNS = 9;

// The buffer starts at the full limit and is cut to what the read delivered. A shorter file gives
// its own length, and one that cannot be opened gives an empty result rather than an error.
Bytes ReadFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes(limit);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// The system's C headers, concatenated in a fixed order.
Bytes HeaderText() {
    std::vector<std::filesystem::path> paths;
    // With an error code, a /usr/include that cannot be opened starts as an empty range instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             "/usr/include", std::filesystem::directory_options::skip_permission_denied, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".h") paths.push_back(entry);
    }
    // Directory iteration has no specified order. Sorting makes the concatenation, and with it the
    // cut at CORPUS_BYTES, repeatable on one machine.
    std::sort(paths.begin(), paths.end());
    Bytes text;
    for (const auto& path : paths) {
        // The limit is the room still left, so the text stops exactly at CORPUS_BYTES. The
        // subtraction cannot wrap because the loop ends as soon as the corpus is full.
        const Bytes file = ReadFile(path, CORPUS_BYTES - text.size());
        text.insert(text.end(), file.begin(), file.end());
        if (text.size() >= CORPUS_BYTES) break;
    }
    return text;
}

// The largest shared library of the system, its first CORPUS_BYTES.
Bytes SharedLibrary(std::string& name) {
    std::filesystem::path largest;
    std::uintmax_t largestSize = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu", error)) {
        // The search finds ".so" anywhere in the path, so versioned names such as libfoo.so.6
        // count too.
        if (!entry.is_regular_file() || entry.path().string().find(".so") == std::string::npos) {
            continue;
        }
        // The strict comparison keeps the first one met when two files have the same size.
        if (entry.file_size() > largestSize) {
            largestSize = entry.file_size();
            largest = entry.path();
        }
    }
    name = largest.filename().string();
    return ReadFile(largest, CORPUS_BYTES);
}

Bytes RandomBytes() {
    // The fixed seed gives the same bytes in every run, since the standard defines this
    // generator's sequence exactly.
    std::mt19937 rng(1);
    Bytes bytes(RANDOM_BYTES);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(rng());
    return bytes;
}

Bytes CompressBzip2(const Bytes& data) {
    // This is the output room libbz2 asks for: the input plus 1% plus 600 bytes. For the 8,388,608
    // random bytes, which do not shrink, that is 8,388,608 + 83,886 + 600 = 8,473,094.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    Bytes compressed(size);
    Bytes source = data;
    // `size` goes in as the room available and comes back as the compressed length, which the
    // resize below relies on. The 9 selects 900 kB blocks, 0 turns messages off and 30 is the
    // library's usual work factor.
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(compressed.data()), &size,
                                 reinterpret_cast<char*>(source.data()),
                                 static_cast<unsigned int>(source.size()), 9, 0, 30) != BZ_OK) {
        std::fprintf(stderr, "compression failed\n");
        std::exit(1);
    }
    compressed.resize(size);
    return compressed;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times setup, decoding and teardown together. `out` must hold the whole result, because the
// single decode call has to reach the end of the stream; any other result ends the benchmark.
double TimeOurs(const Bytes& stream, Bytes& out) {
    const auto start = std::chrono::steady_clock::now();
    DlzStream s{};
    DlzDecompressInit(&s, 0, 0);
    s.inputNext = stream.data();
    s.inputLeft = static_cast<std::uint32_t>(stream.size());
    s.outputNext = out.data();
    s.outputLeft = static_cast<std::uint32_t>(out.size());
    const std::int32_t result = DlzDecompress(&s);
    // The stream is released before the result is checked, so teardown falls inside the measured
    // time.
    DlzDecompressEnd(&s);
    const double seconds = Seconds(start);
    if (result != dlz::END_OF_STREAM) {
        std::fprintf(stderr, "our decoder failed: %d\n", result);
        std::exit(1);
    }
    return seconds;
}

double TimePeer(const Bytes& stream, Bytes& out) {
    const auto start = std::chrono::steady_clock::now();
    bz_stream s{};
    BZ2_bzDecompressInit(&s, 0, 0);
    Bytes input = stream;  // libbz2 wants a non-const input pointer
    s.next_in = reinterpret_cast<char*>(input.data());
    s.avail_in = static_cast<unsigned int>(input.size());
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned int>(out.size());
    const int result = BZ2_bzDecompress(&s);
    BZ2_bzDecompressEnd(&s);
    const double seconds = Seconds(start);
    if (result != BZ_STREAM_END) {
        std::fprintf(stderr, "libbz2 failed: %d\n", result);
        std::exit(1);
    }
    return seconds;
}

// Takes a copy, so sorting leaves the caller's run order alone. It needs at least one value. Nine
// times give index 4, the true middle; an even count would give the upper of the two middle
// values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Measure(const std::string& name, const Bytes& data) {
    const Bytes bzip2 = CompressBzip2(data);
    const Bytes dlz = testsupport::DlzFromBzip2(bzip2);
    // One byte more than the data, so a correct run ends with room to spare and lack of output
    // space is never what stops a decoder.
    Bytes ours(data.size() + 1);
    Bytes peer(data.size() + 1);
    std::vector<double> ourTimes;
    std::vector<double> peerTimes;
    for (int run = 0; run < RUNS; ++run) {
        ourTimes.push_back(TimeOurs(dlz, ours));
        peerTimes.push_back(TimePeer(bzip2, peer));
    }
    // The buffers are reused, so this compares the output of the last run. Doing it after the loop
    // keeps the comparison out of the timings.
    if (std::memcmp(ours.data(), data.data(), data.size()) != 0 ||
        std::memcmp(peer.data(), data.data(), data.size()) != 0) {
        std::fprintf(stderr, "%s: output differs\n", name.c_str());
        std::exit(1);
    }
    const double megabytes = static_cast<double>(data.size()) / 1e6;
    // Both rates divide the same size by a median time, so their quotient is the peer's time over
    // ours: 0.5 s against 1.0 s prints 2.00x, and above 1 means our decoder is faster.
    const double ourRate = megabytes / Median(ourTimes);
    const double peerRate = megabytes / Median(peerTimes);
    std::printf("%-34s %8.1f MB %7.2f:1 %10.1f %10.1f %7.2fx\n", name.c_str(), megabytes,
                static_cast<double>(data.size()) / static_cast<double>(dlz.size()), ourRate,
                peerRate, ourRate / peerRate);
}

}  // namespace

int main() {
    std::printf(
        "single thread, median of %d runs, ours and libbz2 taking turns on the same blocks\n",
        RUNS);
    std::printf("%-34s %11s %8s %10s %10s %8s\n", "corpus", "size", "packed", "ours MB/s", "libbz2",
                "speed");
    Measure("text: /usr/include headers", HeaderText());
    std::string library;
    // This call must come before the label is built, since it fills in `library`.
    const Bytes binary = SharedLibrary(library);
    Measure("binary: " + library, binary);
    Measure("random bytes", RandomBytes());
    return 0;
}
