// Arbitrary bytes as the data of one block-sorting entry, extracted by the sequential path and
// by the parallel one with two or three threads and read-ahead limits taken from the input, so
// blocks are found, dispatched and given up at every place. The sink receives the same writes
// in both (it refuses after a cap, the same way for both), and the result and lastError match.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mkalz.h"
#include "parallel_dlz.h"
#include "torvex.h"

namespace {

constexpr std::size_t OUTPUT_CAP = 4u << 20;

const std::string& WorkDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/quill-fuzz-parallel-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return dir;
}

// Keeps the sizes of the writes and a CRC of the bytes; refuses past the cap. zlib's CRC is
// not instrumented, so comparing the bytes costs little of each run.
class Recorder : public ExtractSink {
  public:
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        sizes.push_back(length);
        crc = crc32_z(crc, data, length);
        total += length;
        return total < OUTPUT_CAP;
    }
    std::vector<std::uint32_t> sizes;
    unsigned long crc = 0;
    std::size_t total = 0;
};

struct Outcome {
    int ok;
    std::int32_t lastError;
    Recorder sink;
};

void Extract(CTorvex& reader, DlzEntryDecoder* decoder, Outcome* outcome) {
    reader.blockDecoder = decoder;
    reader.SelectEntry(&reader.entries.items[0]);
    outcome->ok = reader.ExtractToSink(&outcome->sink);
    outcome->lastError = reader.lastError;
    reader.blockDecoder = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    ParallelDlzTuning tuning;
    tuning.minCompressed = 0;
    tuning.dispatchAhead = 1 + (data[0] & 0x1F) * 997u;
    tuning.readAhead = 1 + (data[1] & 0x3F) * 613u;
    tuning.blocksPerThread = 1 + (data[1] >> 7);
    const int threads = 2 + ((data[0] >> 5) & 1);

    mkalz::Entry entry;
    entry.name = "f";
    entry.method = 1;
    entry.sizeWidth = 4;
    entry.rawData = mkalz::Bytes(data + 2, data + size);
    const std::string path = WorkDir() + "/fuzz.alz";
    mkalz::WriteFile(path, mkalz::MakeArchive({entry}));

    CTorvex reader;
    if (!reader.Open(path.c_str()) || reader.entries.count < 1) return 0;
    Outcome sequential;
    Extract(reader, nullptr, &sequential);
    ParallelDlzDecoder decoder(threads, tuning);
    Outcome parallel;
    Extract(reader, &decoder, &parallel);
    if (parallel.ok != sequential.ok || parallel.lastError != sequential.lastError ||
        parallel.sink.sizes != sequential.sink.sizes || parallel.sink.crc != sequential.sink.crc) {
        std::abort();
    }
    return 0;
}
