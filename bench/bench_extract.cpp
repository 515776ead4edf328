// Extraction against its bare peers, in one run: a large deflate entry against zlib's inflate
// and crc32 driven over the same stream with the same chunk sizes, and a large block-sorting
// entry against our decompressor driven directly with 8192 bytes of output room. The reader's
// extra cost is the volume reads, the chunking and the CRC on the block-sorting side; these
// ratios show what that costs. Medians of several runs; the archive sits in the page cache.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_text.h"
#include "dlz.h"
#include "mkalz.h"
#include "torvex.h"

using mkalz::Bytes;

constexpr std::size_t DEFLATE_SIZE = 64u << 20;
constexpr std::size_t DLZ_SIZE = 32u << 20;
// An odd count, so Median returns a time that was really the middle one: index 3 of 7.
constexpr int RUNS = 7;
constexpr std::uint32_t INFLATE_CHUNK = 4096;
constexpr std::uint32_t DLZ_OUTPUT = 8192;

// The callable returns nothing, so callers check results inside it with Require. The call through
// std::function happens once per measurement, not once per chunk.
static double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Ends the whole benchmark on failure, so no figures are printed for a case whose work went wrong.
// Unlike assert, it also works in builds with NDEBUG.
static void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_extract: %s\n", what);
        std::exit(1);
    }
}

// ---- peers -----------------------------------------------------------------------------------

static std::uint32_t BareInflate(const Bytes& deflated) {
    std::uint8_t input[INFLATE_CHUNK];
    std::uint8_t window[INFLATE_CHUNK];
    z_stream stream{};
    // Negative window bits mean raw deflate with a 32 KB window and no zlib header or checksum,
    // which is why the loop computes the CRC itself.
    inflateInit2(&stream, -15);
    std::uint32_t crc = 0;
    std::size_t offset = 0;
    int status = Z_OK;
    // Runs until inflate reports the end or an error. A truncated stream does not spin here: with
    // no input left and no progress possible, inflate returns Z_BUF_ERROR.
    while (status == Z_OK) {
        // Refills only once the last chunk is used up, since inflate can stop early on a full
        // window with input still waiting. A stream of 10,000 bytes arrives as 4096, 4096 and
        // 1808.
        if (stream.avail_in == 0 && offset < deflated.size()) {
            const std::size_t n = std::min<std::size_t>(INFLATE_CHUNK, deflated.size() - offset);
            std::copy(deflated.begin() + offset, deflated.begin() + offset + n, input);
            offset += n;
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(n);
        }
        stream.next_out = window;
        stream.avail_out = INFLATE_CHUNK;
        status = inflate(&stream, Z_SYNC_FLUSH);
        // Counts just the bytes this pass wrote: 96 left of 4096 means 4000. It must run before
        // the next pass overwrites the window, and it also covers the final pass that returns
        // Z_STREAM_END.
        crc = static_cast<std::uint32_t>(crc32(crc, window, INFLATE_CHUNK - stream.avail_out));
    }
    inflateEnd(&stream);
    Require(status == Z_STREAM_END, "bare inflate failed");
    return crc;
}

static std::uint64_t BareDlz(const Bytes& compressed) {
    std::vector<std::uint8_t> output(DLZ_OUTPUT);
    DlzStream stream{};
    Require(DlzDecompressInit(&stream, 1, 0) == dlz::OK, "DlzDecompressInit failed");
    stream.inputNext = compressed.data();
    // The whole input is handed over at once; only the output is portioned.
    stream.inputLeft = static_cast<std::uint32_t>(compressed.size());
    std::int32_t r = dlz::OK;
    std::uint64_t total = 0;
    // Each pass offers the same 8192 bytes again, so the decoded data is overwritten and only its
    // length is kept. The 32 MB case needs at least 4096 passes. The last call's bytes are added
    // before its result ends the loop.
    while (r == dlz::OK) {
        stream.outputNext = output.data();
        stream.outputLeft = DLZ_OUTPUT;
        r = DlzDecompress(&stream);
        total += DLZ_OUTPUT - stream.outputLeft;
    }
    DlzDecompressEnd(&stream);
    Require(r == dlz::END_OF_STREAM, "bare block-sorting decompression failed");
    return total;
}

// ---- the reader ------------------------------------------------------------------------------

struct Case {
    // Serves as the archive's file name, the printed label and the argument that picks the case.
    const char* name;
    // 2 is compared with BareInflate, anything else with BareDlz.
    std::uint8_t method;
    std::size_t size;
};

static void Compare(const Case& c, const std::string& folder) {
    const Bytes content = BenchText(c.size, 12345);
    // Compressed once, outside the timing. The same bytes go into the entry and to the bare peer,
    // so both sides are given one stream.
    const Bytes compressed = mkalz::Compress(c.method, content);
    mkalz::Entry entry;
    entry.name = "big";
    entry.method = c.method;
    entry.content = content;
    entry.rawData = compressed;
    const std::string path = folder + "/" + c.name + ".alz";
    mkalz::WriteFile(path, mkalz::MakeArchive({entry}));

    CTorvex reader;
    Require(reader.Open(path.c_str()) == 1 && reader.entries.count == 1, "archive did not open");
    // Every ExtractToMemory call in the loop below works on this one selection.
    reader.SelectEntry(&reader.entries.items[0]);
    // Allocated and zeroed before the clock starts, so the first run does not pay for touching new
    // memory.
    std::vector<std::uint8_t> buffer(c.size);

    std::vector<double> ours, oursNoBuffer, peer;
    // The three measurements alternate within each round, so a slow spell of the machine tends to
    // hit them all.
    for (int run = 0; run < RUNS; ++run) {
        ours.push_back(Seconds([&] {
            Require(reader.ExtractToMemory(buffer.data(), static_cast<std::uint32_t>(c.size)) == 1,
                    "extraction failed");
        }));
        // The same entry with no destination buffer, so the gap to `ours` shows what delivering
        // the bytes costs.
        oursNoBuffer.push_back(
            Seconds([&] { Require(reader.ExtractToMemory(nullptr, 0) == 1, "check failed"); }));
        peer.push_back(Seconds([&] {
            if (c.method == 2) {
                // The peer's CRC must equal the one the reader took from the archive. BareDlz
                // computes no CRC, so its decoded length is checked instead.
                Require(BareInflate(compressed) == reader.entries.items[0].crc, "peer crc");
            } else {
                Require(BareDlz(compressed) == c.size, "peer size");
            }
        }));
    }
    // Checks what the last buffered run left behind, outside the timings.
    Require(buffer == content, "extracted bytes differ");
    // Megabytes here are 2^20 bytes, so the 64u << 20 case prints as 64 MB.
    const double mb = static_cast<double>(c.size) / (1 << 20);
    std::printf("%-14s %5.0f MB  compressed %6.1f MB\n", c.name, mb,
                static_cast<double>(compressed.size()) / (1 << 20));
    std::printf("  ExtractToMemory (buffer)  %7.3f s  %7.1f MB/s\n", Median(ours),
                mb / Median(ours));
    std::printf("  ExtractToMemory (null)    %7.3f s  %7.1f MB/s\n", Median(oursNoBuffer),
                mb / Median(oursNoBuffer));
    std::printf("  %-24s  %7.3f s  %7.1f MB/s\n",
                c.method == 2 ? "bare inflate + crc32" : "bare DlzDecompress", Median(peer),
                mb / Median(peer));
    // These are ratios of times, so lower is better: 0.55 s against 0.50 s gives 1.100. The target
    // is only printed; missing it does not change the exit status.
    std::printf("  ratio %.3f (buffer), %.3f (null)  target <= %.2f\n", Median(ours) / Median(peer),
                Median(oursNoBuffer) / Median(peer), c.method == 2 ? 1.10 : 1.05);
}

// An argument names the one case to run ("deflate" or "block-sorting"); none runs both.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // Must be a writable array, because mkdtemp replaces the X's in place. `folder` then points
    // into it.
    char pattern[] = "/tmp/quill_bench_XXXXXX";
    const char* folder = mkdtemp(pattern);
    Require(folder != nullptr, "no temporary folder");
    for (const Case& c : {Case{"deflate", 2, DEFLATE_SIZE}, Case{"block-sorting", 1, DLZ_SIZE}}) {
        if (only.empty() || only == c.name) Compare(c, folder);
    }
    // With an error code, a failed cleanup does not throw after the results are out.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
