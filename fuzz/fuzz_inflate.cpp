// quill's deflate path (a whole-buffer decode, the reader's streaming path behind it) against
// the reader's streaming path alone, on arbitrary deflate streams and on arbitrary archives:
// both must hand the same bytes to the sink and end with the same result and lastError.
//
// Input: one control byte, then the data.
//   bit 7 clear: the data is a deflate stream, written as one deflate entry;
//     bit 0        the entry is encrypted
//     bits 1..2    its CRC: of the reader's output, of the whole-buffer decoder's output, or
//                  taken from the stream's first bytes
//     bit 3        its recorded size is the output's length plus one, else the length
//     bit 4        its packed size reaches 64 bytes past the archive data
//   bit 7 set: the data is an archive, and every entry in it is compared.
//
// One difference is allowed, and checked for what it is: the whole-buffer decoder reads the
// few codes the format reserves (length codes 286 and 287, distance codes 30 and 31, and block
// headers that count them), where zlib refuses them. Such a stream comes from no compressor;
// when its CRC and size match what the whole-buffer decoder made of it, quill takes that, and
// the reader's bytes must then be the start of quill's.
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_extract.h"
#include "mkalz.h"
#include "torvex.h"

namespace {

using mkalz::Bytes;

constexpr std::size_t OUTPUT_CAP = 1u << 20;
const char* const PASSWORD = "fuzz";

const std::string& ArchivePath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/quill-fuzz-inflate-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern) + "/fuzz.alz";
    }();
    return path;
}

class Recorder : public ExtractSink {
  public:
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        if (bytes.size() + length > OUTPUT_CAP) return false;
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    Bytes bytes;
};

struct Outcome {
    int result;
    std::int32_t lastError;
    Bytes bytes;
};

Outcome Run(CTorvex* reader, EntryRecord* entry, bool quillPath) {
    reader->SetPassword(PASSWORD);
    reader->SelectEntry(entry);
    Recorder sink;
    const int result = quillPath ? ExtractEntry(reader, &sink) : reader->ExtractToSink(&sink);
    return {result, reader->lastError, std::move(sink.bytes)};
}

bool IsPrefix(const Bytes& head, const Bytes& whole) {
    return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

void Compare(const std::string& path) {
    CTorvex reader;
    reader.Open(path.c_str());
    for (EntryRecord& entry : reader.entries) {
        const Outcome streamed = Run(&reader, &entry, false);
        const Outcome quill = Run(&reader, &entry, true);
        if (quill.result == streamed.result && quill.lastError == streamed.lastError &&
            quill.bytes == streamed.bytes) {
            continue;
        }
        const bool reservedCodes =
            quill.result == 1 && streamed.result == 0 && streamed.lastError == ERR_INFLATE_FAILED &&
            quill.bytes.size() == entry.uncompressedSize && IsPrefix(streamed.bytes, quill.bytes);
        if (reservedCodes) continue;
        std::fprintf(stderr,
                     "quill's deflate path differs: result %d/%d, lastError %d/%d, %zu/%zu bytes\n",
                     quill.result, streamed.result, quill.lastError, streamed.lastError,
                     quill.bytes.size(), streamed.bytes.size());
        std::abort();
    }
}

// What the whole-buffer decoder makes of a stream, up to OUTPUT_CAP bytes.
Bytes WholeDecode(const Bytes& stream) {
    static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    Bytes out(OUTPUT_CAP);
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), out.data(),
                                      out.size(), &produced) != LIBDEFLATE_SUCCESS) {
        produced = 0;
    }
    out.resize(produced);
    return out;
}

mkalz::Entry StreamEntry(std::uint8_t control, const Bytes& stream, const Bytes& output) {
    mkalz::Entry entry;
    entry.name = "e";
    entry.method = 2;
    entry.rawData = stream;
    entry.content = output;
    if (control & 1) entry.password = PASSWORD;
    if (((control >> 1) & 3) >= 2) {
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < 4 && i < stream.size(); ++i)
            crc |= static_cast<std::uint32_t>(stream[i]) << (8 * i);
        entry.crc = crc;
    }
    entry.uncompressedSize = output.size() + ((control & 8) ? 1 : 0);
    entry.compressedSize = stream.size() + ((control & 16) ? 64 : 0);
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const Bytes rest(data + 1, data + size);
    const std::string& path = ArchivePath();
    if (control & 0x80) {
        mkalz::WriteFile(path, rest);
        Compare(path);
        return 0;
    }
    Bytes output;
    if (((control >> 1) & 3) == 1) {
        output = WholeDecode(rest);
    } else {
        // The reader's own output, from a first archive whose CRC does not matter.
        mkalz::WriteFile(path, mkalz::MakeArchive({StreamEntry(control & ~8u, rest, {})}));
        CTorvex reader;
        if (reader.Open(path.c_str()) == 1 && reader.entries.count == 1) {
            output = Run(&reader, &reader.entries.items[0], false).bytes;
        }
    }
    mkalz::WriteFile(path, mkalz::MakeArchive({StreamEntry(control, rest, output)}));
    Compare(path);
    return 0;
}
