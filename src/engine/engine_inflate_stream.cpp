// quill's deflate path where ISA-L is at hand: the entry streams through igzip's inflate in a
// window of WINDOW bytes, so that an entry of any size and any number of jobs cost a window
// each, and no fresh pages, which on these machines cost more than decoding into them.
//
// The reader's zlib path stays the authority on everything that does not end well. igzip
// decodes what zlib decodes, byte for byte, up to the first fault either of them sees; where
// it fails, or the CRC does not match, the entry is decoded again by the reader from the start
// and only what lies beyond the bytes already passed on goes to the sink, so the result,
// lastError and every byte after the fault are the reader's. The one place where igzip reads
// on where zlib stops is a block whose Huffman code is incomplete (some code words unused),
// which zlib refuses at the block's header and igzip decodes: such a stream comes from no
// compressor, and there the sink may have received bytes from that block before the reader's
// failure is reported (see docs/reliability.md). fuzz_inflate checks that this is the only
// difference.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>

#include "engine_crc.h"
#include "engine_extract.h"
#include "engine_inflate_stream.h"
#include "platform_per_thread.h"

namespace {

// What igzip decodes into before the sink sees it, and how much packed data one read takes:
// the output is a few times the input, so both fill at about the same pace.
constexpr std::uint32_t WINDOW = 256u << 10;
constexpr std::uint32_t INPUT_PIECE = 64u << 10;

struct StreamState {
    inflate_state inflater;
    std::unique_ptr<std::uint8_t[]> window{new std::uint8_t[WINDOW]};
    std::unique_ptr<std::uint8_t[]> input{new std::uint8_t[INPUT_PIECE]};
};

StreamState& State() {
    static PerThread<std::unique_ptr<StreamState>> state;
    std::unique_ptr<StreamState>& mine = state.Get();
    if (mine == nullptr) mine = std::make_unique<StreamState>();
    return *mine;
}

// Passes on what the reader decodes past the first `skip` bytes, which the sink already has.
class PastDelivered : public ExtractSink {
  public:
    PastDelivered(ExtractSink* sink, std::uint64_t skip) : sink_(sink), skip_(skip) {}

    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        const auto skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(skip_, length));
        skip_ -= skipped;
        return skipped == length || sink_->Write(data + skipped, length - skipped);
    }

  private:
    ExtractSink* sink_;
    std::uint64_t skip_;
};

// The reader's verdict on the current entry, with the bytes beyond `delivered`.
int Replay(CTorvex* reader, ExtractSink* sink, std::uint64_t delivered) {
    PastDelivered rest(sink, delivered);
    ExtractContext context;
    context.crc = QuillCrc32;
    return reader->ExtractToSink(&rest, context);
}

}  // namespace

bool InflateStreaming(CTorvex* reader, ExtractSink* sink, int* result) {
    const EntryRecord& entry = *reader->CurrentEntry();
    if (entry.method != METHOD_DEFLATE || !PackedDataPresent(*reader, entry)) return false;
    const bool encrypted = reader->IsCurrentEntryEncrypted();
    // A password that does not fit is the reader's to report.
    if (encrypted && !reader->PrepareKeys(entry)) return false;

    StreamState& state = State();
    inflate_state& inflater = state.inflater;
    isal_inflate_init(&inflater);  // raw deflate, a 32 KiB history
    std::uint8_t* const window = state.window.get();
    reader->Seek(entry.dataPosition);
    reader->SetLastError(ERR_NONE);

    std::uint64_t unread = entry.compressedSize;
    std::uint64_t delivered = 0;
    std::uint32_t crc = 0;
    std::uint32_t filled = 0;
    bool ended = false;
    const auto deliver = [&] {
        crc = QuillCrc32(crc, window, filled);
        delivered += filled;
        const bool taken = filled == 0 || sink->Write(window, filled);
        filled = 0;
        return taken;
    };
    for (;;) {
        if (inflater.avail_in == 0 && unread > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(unread, INPUT_PIECE));
            if (!reader->Read(state.input.get(), n, nullptr)) break;
            if (encrypted) reader->DecryptBuffer(n, state.input.get());
            unread -= n;
            inflater.next_in = state.input.get();
            inflater.avail_in = n;
        }
        const std::uint32_t inBefore = inflater.avail_in;
        inflater.next_out = window + filled;
        inflater.avail_out = WINDOW - filled;
        if (isal_inflate(&inflater) != ISAL_DECOMP_OK) break;
        const auto produced = static_cast<std::uint32_t>(inflater.next_out - (window + filled));
        filled += produced;
        ended = inflater.block_state == ISAL_BLOCK_FINISH;
        if (ended) break;
        if (filled == WINDOW && !deliver()) {
            reader->SetLastError(ERR_USER_ABORTED);
            *result = 0;
            return true;
        }
        // Nothing moved: the stream is cut short (or igzip is stuck, which the reader settles).
        if (produced == 0 && inflater.avail_in == inBefore && (inBefore > 0 || unread == 0)) {
            break;
        }
    }
    if (ended) {
        if (!deliver()) {
            reader->SetLastError(ERR_USER_ABORTED);
            *result = 0;
            return true;
        }
        if (crc == entry.crc) {
            *result = 1;
            return true;
        }
    }
    *result = Replay(reader, sink, delivered);
    return true;
}

bool InflateStreamingBuilt() {
    return true;
}
