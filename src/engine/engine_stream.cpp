#include "engine_stream.h"

#include <algorithm>
#include <cstring>

#include "engine_extract.h"

namespace {

// A size no stream reaches: what the volume set reckons with until the end is known.
constexpr std::uint64_t UNKNOWN_SIZE = UINT64_MAX;
// More than the largest single read any path makes (a stored piece of 1 MiB, the volume set's
// window of 64 KiB), so that the end is always found before a read can run into it.
constexpr std::size_t LOOK_AHEAD = (1u << 20) + (64u << 10);
// How far past an entry's recorded end its data may be read: the block-sorting path's last
// refill and the volume set's window, with room to spare.
constexpr std::uint64_t DATA_SLACK = 256u << 10;
// The read function is asked for this much at a time.
constexpr std::size_t READ_PIECE = 64u << 10;

constexpr std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

// The one volume of the reader's set: the stream, of which it keeps the bytes from the oldest
// a step back may need (keepFrom_, or the reader's last read when that is older) to as far as
// it has read ahead.
class StreamWindow : public VolumeSource {
  public:
    StreamWindow(StreamReadFunction read, void* user) : read_(read), user_(user) {}

    void Attach(CTorvex* reader) { reader_ = reader; }

    OpenOutcome Open(int index, PlatformHandle* handle, std::uint64_t* size) override {
        if (index != 0) return VOLUME_ABSENT;
        *handle = 0;
        *size = UNKNOWN_SIZE;
        return VOLUME_OPENED;
    }

    PlatformReadResult ReadAt(PlatformHandle, std::uint64_t offset, void* buffer,
                              std::uint32_t count, std::uint32_t* delivered) override {
        *delivered = 0;
        if (offset < base_) {
            wentBack_ = true;
            return PlatformReadResult::FAILED;
        }
        Skip(offset);
        Keep(std::min(keepFrom_, offset));
        Fill(std::min(Visible(), SaturatingSum(SaturatingSum(offset, count), LOOK_AHEAD)));
        const std::uint64_t end = base_ + Held();
        if (offset < end) {
            *delivered = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, end - offset));
            std::memcpy(buffer, bytes_.data() + start_ + (offset - base_), *delivered);
        }
        if (*delivered < count && failed_) return PlatformReadResult::FAILED;
        return PlatformReadResult::OK;
    }

    void Close(PlatformHandle) override {}
    std::string VolumeName(int) const override { return ""; }

    // Reads on to `target`, dropping what lies before it, and ahead of it; false when the
    // stream ends or fails before.
    bool MoveTo(std::uint64_t target) {
        keepFrom_ = target;
        Skip(target);
        if (base_ + Held() < target) return false;
        Keep(target);
        Fill(SaturatingSum(target, LOOK_AHEAD));
        return true;
    }

    // The bytes at `position` and after are kept until the next MoveTo.
    void KeepFrom(std::uint64_t position) { keepFrom_ = position; }

    // Reads stop at `limit` (UNKNOWN_SIZE: the stream's end) as if the data ended there.
    void Limit(std::uint64_t limit) {
        limit_ = limit;
        Tell();
    }

    bool Failed() const { return failed_; }
    bool WentBack() const { return wentBack_; }

    // The first bytes of the stream, read ahead; fewer at its end.
    bool StartsWith(const std::uint8_t* bytes, std::size_t count) {
        Fill(count);
        return base_ == 0 && Held() >= count &&
               std::memcmp(bytes_.data() + start_, bytes, count) == 0;
    }

  private:
    std::uint64_t Held() const { return bytes_.size() - start_; }
    std::uint64_t Visible() const {
        return std::min(ended_ ? base_ + Held() : UNKNOWN_SIZE, limit_);
    }

    // Tells the reader the size of its volume as far as it is known.
    void Tell() const {
        if (reader_ != nullptr) reader_->SetVolumeSize(0, Visible());
    }

    // Drops the bytes before `position`, moving the rest to the front only once the dropped
    // part is the larger, so that each byte is moved about once.
    void Keep(std::uint64_t position) {
        if (position <= base_) return;
        const std::size_t drop =
            static_cast<std::size_t>(std::min<std::uint64_t>(position - base_, Held()));
        start_ += drop;
        base_ += drop;
        if (start_ == bytes_.size()) {
            bytes_.clear();
            start_ = 0;
        } else if (start_ >= bytes_.size() - start_ && start_ >= READ_PIECE) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
    }

    // Reads on up to `target`, holding no more than a piece of what lies before it.
    void Skip(std::uint64_t target) {
        while (base_ + Held() < target && !ended_ && !failed_) {
            Keep(base_ + Held());
            Fill(std::min(target, base_ + READ_PIECE));
        }
    }

    // Reads until the window reaches `end`, the stream ends or the read function fails.
    void Fill(std::uint64_t end) {
        while (base_ + Held() < end && !ended_ && !failed_) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(end - (base_ + Held()), READ_PIECE));
            const std::size_t at = bytes_.size();
            bytes_.resize(at + want);
            const std::int64_t got = read_(user_, bytes_.data() + at, want);
            if (got < 0 || static_cast<std::uint64_t>(got) > want) {
                failed_ = true;
                bytes_.resize(at);
                break;
            }
            bytes_.resize(at + static_cast<std::size_t>(got));
            if (got == 0) {
                ended_ = true;
                Tell();
            }
        }
    }

    const StreamReadFunction read_;
    void* const user_;
    CTorvex* reader_ = nullptr;
    std::vector<std::uint8_t> bytes_;  // from start_ on: the stream's bytes from base_ on
    std::size_t start_ = 0;
    std::uint64_t base_ = 0;
    std::uint64_t keepFrom_ = 0;
    std::uint64_t limit_ = UNKNOWN_SIZE;
    bool ended_ = false;
    bool failed_ = false;
    bool wentBack_ = false;
};

ArchiveStream::ArchiveStream(StreamReadFunction read, void* user, const TorvexCheckHook& checkHook)
    : window_(std::make_unique<StreamWindow>(read, user)), reader_(std::make_unique<CTorvex>()) {
    reader_->checkHook = checkHook;
    reader_->volumeSource = window_.get();
    reader_->OpenVolumes("");
    window_->Attach(reader_.get());
}

// The reader closes its volumes into the window, so it goes first.
ArchiveStream::~ArchiveStream() {
    reader_.reset();
}

bool ArchiveStream::ReadFailed() const {
    return window_->Failed() || window_->WentBack();
}

bool ArchiveStream::MoveTo(std::uint64_t target) {
    if (!window_->MoveTo(target)) return false;
    reader_->Seek(target);
    return true;
}

ArchiveStream::Step ArchiveStream::Next() {
    if (final_ != ENTRY) return final_;
    if (current_ == nullptr && reader_->Tell() == 0) {
        startedLikeAnArchive_ = window_->StartsWith(ALZ_SIGNATURE, sizeof ALZ_SIGNATURE);
    }
    if (current_ != nullptr) {
        const bool reached = MoveTo(dataEnd_);
        current_ = nullptr;
        reader_->ForgetEntries();
        if (failAfterCurrent_) {
            dataEndedEarly_ = reader_->DataEndedEarly() && !ReadFailed();
            return final_ = FAILED;
        }
        if (!reached) {
            // A complete header whose data the stream does not hold, as the walk over a file
            // finds it.
            reader_->SetLastError(ReadFailed() ? ERR_CANT_READ_FILE : ERR_CORRUPTED_FILE);
            dataEndedEarly_ = !ReadFailed();
            return final_ = FAILED;
        }
    }
    for (;;) {
        const std::int32_t before = reader_->Entries().count;
        window_->KeepFrom(reader_->Tell());
        const CTorvex::WalkOutcome outcome = reader_->WalkRecord(&archiveHeaderRead_);
        if (reader_->Entries().count > before) {
            current_ = &reader_->Entries().items[before];
            dataEnd_ = SaturatingSum(current_->dataPosition, current_->compressedSize);
            failAfterCurrent_ = outcome == CTorvex::WALK_FAILED;
            window_->KeepFrom(current_->dataPosition);
            return ENTRY;
        }
        if (outcome == CTorvex::WALK_RECORD) continue;
        if (outcome == CTorvex::WALK_END && !ReadFailed()) return final_ = END;
        if (ReadFailed()) reader_->SetLastError(ERR_CANT_READ_FILE);
        dataEndedEarly_ = reader_->DataEndedEarly() && !ReadFailed();
        return final_ = FAILED;
    }
}

void ArchiveStream::BeginData() {
    window_->KeepFrom(dataEnd_);
    window_->Limit(SaturatingSum(dataEnd_, DATA_SLACK));
    reader_->SelectEntry(current_);
    reader_->Seek(current_->dataPosition);
}

bool ArchiveStream::EndData() {
    window_->Limit(UNKNOWN_SIZE);
    return MoveTo(dataEnd_);
}

void ArchiveStream::LeaveData() {
    window_->Limit(UNKNOWN_SIZE);
    window_->KeepFrom(current_->dataPosition);
}

int ArchiveStream::ExtractCurrent(ExtractSink* sink) {
    return ExtractEntry(reader_.get(), sink, false);
}
