// Method 2, deflate: the first pass (access_pass.h) through zlib, which leaves a checkpoint at
// the first block boundary past every ACCESS_DEFLATE_SPAN bytes of output (input position, the
// unused bits of the last byte, the 32 KiB window); a span pushed out of the cache is inflated
// again from its checkpoint with inflatePrime and inflateSetDictionary.
#include "access_pass.h"

namespace {

constexpr std::uint32_t DEFLATE_WINDOW = 32768;
constexpr std::uint32_t DEFLATE_INPUT_STEP = 256 * 1024;

class DeflateAccessReader : public PassReader {
  public:
    DeflateAccessReader(const EntryRecord& entry, std::uint64_t id, AccessShared* shared,
                        bool encrypted, const KeyState& keys, unsigned threads)
        : PassReader(entry, id, shared, threads), source_(entry, encrypted, keys) {}

    ~DeflateAccessReader() override {
        StopAhead();
        if (liveReady_) inflateEnd(&live_);
    }

  protected:
    // One span from the live stream, to the first block boundary past ACCESS_DEFLATE_SPAN
    // bytes, or to the end.
    bool Step(CTorvex* io) override {
        if (!liveReady_) {
            const AccessFault fault = Resume(io, start_, &live_);
            if (fault != AccessFault::NONE) return Broke(fault, ResumeFailureText(fault));
            liveReady_ = true;
            liveIn_ = start_.in;
        }
        auto span = std::make_shared<AccessPiece>(&shared_->units);
        bool ended = false;
        for (;;) {
            if (live_.avail_in == 0 && liveIn_ < source_.Size()) {
                input_.resize(DEFLATE_INPUT_STEP);
                const std::int64_t got =
                    source_.Read(io, liveIn_, DEFLATE_INPUT_STEP, input_.data());
                if (got <= 0) return Broke(AccessFault::READ, READ_FAILED);
                liveIn_ += static_cast<std::uint64_t>(got);
                live_.next_in = input_.data();
                live_.avail_in = static_cast<uInt>(got);
            }
            std::uint32_t room = 0;
            live_.next_out = span->Room(&room);
            if (live_.next_out == nullptr) return Broke(AccessFault::MEMORY, "out of memory");
            live_.avail_out = room;
            const int result = inflate(&live_, Z_BLOCK);
            span->Grew(room - live_.avail_out);
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result == Z_BUF_ERROR && live_.avail_in == 0 && liveIn_ >= source_.Size()) {
                return Broke(AccessFault::DAMAGED, "inflate failed (the data ends early)");
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                return Broke(AccessFault::DAMAGED, "inflate failed");
            }
            if (span->Size() >= ACCESS_DEFLATE_SPAN && AtCheckpoint(live_)) break;
        }
        Checkpoint next;
        if (!ended) {
            next.in = liveIn_ - live_.avail_in;
            next.bits = live_.data_type & 7;
            const std::uint64_t keep = std::min<std::uint64_t>(span->Size(), DEFLATE_WINDOW);
            next.window.resize(keep);
            span->Copy(span->Size() - keep, keep, next.window.data());
        }
        if (span->Size() > 0) {
            Span made{std::move(start_), span->Size()};
            next.out = made.start.out + made.length;
            // Here, while the span is still in this core's cache.
            AddCrc(PieceCrc(*span), span->Size());
            Publish(std::move(span), [this, &made] { spans_.push_back(std::move(made)); });
        }
        start_ = std::move(next);
        if (ended) End();
        return true;
    }

    // A span decoded before and since dropped from the cache, from its checkpoint.
    AccessPieceRef Redecode(CTorvex* io, std::size_t k) override {
        Span span;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            span = spans_[k];
        }
        const Checkpoint& point = span.start;
        auto piece = std::make_shared<AccessPiece>(&shared_->units);
        z_stream stream{};
        const AccessFault resumed = Resume(io, point, &stream);
        if (resumed != AccessFault::NONE) {
            Fail(resumed, ResumeFailureText(resumed));
            return nullptr;
        }
        bool ok = true;
        std::uint64_t in = point.in;
        AccessBytes input(ACCESS_KEY_STEP);
        while (ok && piece->Size() < span.length) {
            if (stream.avail_in == 0) {
                const std::int64_t got = source_.Read(io, in, ACCESS_KEY_STEP, input.data());
                if (got <= 0) {
                    ok = false;
                    break;
                }
                in += static_cast<std::uint64_t>(got);
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(got);
            }
            std::uint32_t room = 0;
            stream.next_out = piece->Room(&room);
            if (stream.next_out == nullptr) {
                ok = false;
                break;
            }
            room = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(room, span.length - piece->Size()));
            stream.avail_out = room;
            const int result = inflate(&stream, Z_NO_FLUSH);
            piece->Grew(room - stream.avail_out);
            if (result == Z_STREAM_END) break;
            if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
        }
        ok = ok && piece->Size() == span.length;
        inflateEnd(&stream);
        if (!ok) {
            Fail(AccessFault::DAMAGED, "inflate failed");
            return nullptr;
        }
        shared_->cache.Put(id_, k, piece);
        return piece;
    }

    // The pass's input and inflate state go while it waits for readers or once it is over (a
    // quarter of a megabyte an entry, for as long as the mount lives); the next Step takes up
    // again from start_.
    void Release() override {
        if (liveReady_) inflateEnd(&live_);
        liveReady_ = false;
        AccessBytes().swap(input_);
    }

  private:
    // Where inflate may start again: a deflate block boundary.
    struct Checkpoint {
        std::uint64_t out = 0;  // decoded offset
        std::uint64_t in = 0;   // stored byte after the last one inflate took
        int bits = 0;           // bits of the byte before `in` still unused
        AccessBytes window;     // the 32 KiB of output before `out`
    };
    struct Span {
        Checkpoint start;
        std::uint64_t length = 0;
    };

    static bool AtCheckpoint(const z_stream& stream) {
        // End of a block that is not the last.
        return (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0;
    }

    static const char* ResumeFailureText(AccessFault fault) {
        return fault == AccessFault::MEMORY ? "out of memory" : "inflate failed";
    }

    // *stream made ready to inflate from `point`; else why it can't be (MEMORY or DAMAGED),
    // which the pass and a read that decodes a span again report each in its own way.
    AccessFault Resume(CTorvex* io, const Checkpoint& point, z_stream* stream) {
        *stream = z_stream{};
        if (inflateInit2(stream, -15) != Z_OK) return AccessFault::MEMORY;
        bool ok = true;
        if (point.bits != 0) {
            std::uint8_t last = 0;
            ok = source_.Read(io, point.in - 1, 1, &last) == 1 &&
                 inflatePrime(stream, point.bits, last >> (8 - point.bits)) == Z_OK;
        }
        if (ok && !point.window.empty()) {
            ok = inflateSetDictionary(stream, point.window.data(),
                                      static_cast<uInt>(point.window.size())) == Z_OK;
        }
        if (ok) return AccessFault::NONE;
        inflateEnd(stream);
        return AccessFault::DAMAGED;
    }

    AccessSource source_;
    std::vector<Span> spans_;  // one per published piece; under lock_
    // The pass's own.
    Checkpoint start_;  // where the next span begins
    z_stream live_{};   // at the frontier
    bool liveReady_ = false;
    std::uint64_t liveIn_ = 0;  // stored bytes handed to live_
    AccessBytes input_;
};

}  // namespace

std::unique_ptr<AccessReader> MakeDeflateReader(const EntryRecord& entry, std::uint64_t id,
                                                AccessShared* shared, bool encrypted,
                                                const KeyState& keys, unsigned threads) {
    return std::make_unique<DeflateAccessReader>(entry, id, shared, encrypted, keys, threads);
}
