// quill's deflate path (igzip's streaming inflate where the build has ISA-L, else a
// whole-buffer decode with libdeflate; the reader's streaming path behind either) against the
// reader's streaming path alone, on arbitrary deflate streams and on arbitrary archives: both
// must hand the same bytes to the sink and end with the same result and lastError.
//
// Input: one control byte, then the data.
//   bit 7 clear: the data is a deflate stream, written as one deflate entry;
//     bit 0        the entry is encrypted
//     bits 1..2    its CRC: of the reader's output, of quill's decoder's output, or taken from
//                  the stream's first bytes
//     bit 3        its recorded size is the output's length plus one, else the length
//     bit 4        its packed size reaches 64 bytes past the archive data
//   bit 7 set: the data is an archive, and every entry in it is compared.
//
// One difference is allowed for each decoder, and checked for what it is, since each reads a
// little more than zlib does; such streams come from no compressor:
// - libdeflate reads the few codes the format reserves (length codes 286 and 287, distance
//   codes 30 and 31, and block headers that count them), where zlib refuses them. When its CRC
//   and size match what it made of such a stream, quill takes that, and the reader's bytes must
//   then be the start of quill's.
// - igzip reads a block whose Huffman code is incomplete (code words left unused), which zlib
//   refuses at the block's header as an invalid code set. The reader then settles the entry,
//   but the sink may already hold bytes of that block: quill's result and lastError must be
//   the reader's and the reader's bytes the start of quill's, or, where igzip's output matched
//   the CRC, quill succeeds as above.
#include <unistd.h>
#include <zlib.h>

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

#ifdef QUILL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <libdeflate.h>
#endif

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

#ifdef QUILL_HAVE_ISAL
// The entry's packed data as the decoders see it (deciphered), or nothing when it is not all
// there or the password does not fit.
Bytes PackedStream(CTorvex* reader, EntryRecord* entry) {
    reader->SetPassword(PASSWORD);
    reader->SelectEntry(entry);
    const std::uint64_t total = reader->DataSize();
    if (entry->dataPosition > total || entry->compressedSize > total - entry->dataPosition) {
        return {};
    }
    const bool encrypted = reader->IsCurrentEntryEncrypted();
    if (encrypted && !reader->PrepareKeys(*entry)) return {};
    Bytes packed(entry->compressedSize);
    reader->Seek(entry->dataPosition);
    const auto size = static_cast<std::uint32_t>(packed.size());
    if (!reader->Read(packed.data(), size, nullptr)) return {};
    if (encrypted) reader->DecryptBuffer(size, packed.data());
    return packed;
}

// Whether zlib stops on this stream at a block header whose code set it refuses (incomplete or
// over-subscribed; igzip refuses the latter itself).
bool ZlibRefusesACodeSet(const Bytes& stream) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    Bytes out(64 * 1024);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && z.avail_out != 0) break;
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    const std::string message = z.msg != nullptr ? z.msg : "";
    inflateEnd(&z);
    return status == Z_DATA_ERROR &&
           (message == "invalid code lengths set" || message == "invalid literal/lengths set" ||
            message == "invalid distances set");
}
#endif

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
        const bool readsMore = streamed.result == 0 && streamed.lastError == ERR_INFLATE_FAILED &&
                               IsPrefix(streamed.bytes, quill.bytes);
#ifdef QUILL_HAVE_ISAL
        const bool sameVerdict =
            quill.result == streamed.result && quill.lastError == streamed.lastError;
        const bool incompleteCode = readsMore && (quill.result == 1 || sameVerdict) &&
                                    ZlibRefusesACodeSet(PackedStream(&reader, &entry));
        if (incompleteCode) continue;
#else
        const bool reservedCodes =
            readsMore && quill.result == 1 && quill.bytes.size() == entry.uncompressedSize;
        if (reservedCodes) continue;
#endif
        std::fprintf(stderr,
                     "quill's deflate path differs: result %d/%d, lastError %d/%d, %zu/%zu bytes\n",
                     quill.result, streamed.result, quill.lastError, streamed.lastError,
                     quill.bytes.size(), streamed.bytes.size());
        std::abort();
    }
}

// What quill's decoder makes of a stream that it decodes to its end, up to OUTPUT_CAP bytes.
Bytes FastDecode(const Bytes& stream) {
    Bytes out(OUTPUT_CAP);
    std::size_t produced = 0;
#ifdef QUILL_HAVE_ISAL
    static inflate_state state;
    isal_inflate_init(&state);
    state.next_in = const_cast<std::uint8_t*>(stream.data());
    state.avail_in = static_cast<std::uint32_t>(stream.size());
    state.next_out = out.data();
    state.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(&state) == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH) {
        produced = static_cast<std::size_t>(state.next_out - out.data());
    }
#else
    static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), out.data(),
                                      out.size(), &produced) != LIBDEFLATE_SUCCESS) {
        produced = 0;
    }
#endif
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
        output = FastDecode(rest);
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
