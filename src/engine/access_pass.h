// The first pass of a block-sorting or deflate entry, shared by both readers (see
// access_readers.h). The block-sorting frame has no block lengths and deflate no
// resumable points, so neither entry can be entered in the middle before it was decoded once
// up to there: the first pass (the frontier) always runs in order from the start, and records
// as it goes where later reads may enter. It is also the only place that sees every byte in
// order, so it carries the CRC: each piece's is taken on the thread that has the piece at hand
// and folded in, in order, with crc32_combine.
//
// The first pass belongs to one thread at a time (the pass thread, or a reader when no thread
// can be started), which alone touches the live decoder state. What it publishes under the
// reader's lock, piece by piece, is all that reads see: the pieces' starts, the frontier, the
// records from which a piece is made again. A reader copies only from published pieces, so
// nothing it returns was not decoded, and a failure of the pass ends the pass at the last piece
// that decoded.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "access_internal.h"

// How long a pass thread that is far enough ahead waits for a read to come near before it
// lets go of its input and ends.
constexpr std::chrono::seconds PASS_LINGER(1);

class PassReader : public AccessReader {
  protected:
    PassReader(const EntryRecord& entry, std::uint64_t id, AccessShared* shared, unsigned threads)
        : AccessReader(entry, id, shared),
          startsThreads_(threads != 0),
          helperCount_(std::min(shared->decoderCount, AccessDecoders(threads)) - 1),
          ahead_(std::min(ACCESS_AHEAD, shared->cache.Capacity() / 4)) {}

    // The pass: decodes what comes next and hands each piece to Publish, in order, and calls
    // End at the end of the data. False on a fault, after Broke.
    virtual bool Step(CTorvex* io) = 0;
    // Piece k again, for a reader, after the cache let it go.
    virtual AccessPieceRef Redecode(CTorvex* io, std::size_t k) = 0;
    // The pass lets go of what it can read again (its input), while it waits for readers.
    virtual void Release() {}

    // How the pass failed, for every read that needs what lies past the frontier. The pass's
    // owner writes it once, before the pass is marked broken under the lock; readers read it
    // under the lock once they see that mark. Redecode, which runs on a reading thread beside
    // the pass, reports with Fail.
    bool Broke(AccessFault fault, const char* reason) {
        passFault_ = fault;
        passReason_ = reason;
        return false;
    }

    // The pass's next piece; `record` runs under the lock, to note how to make it again. Its
    // CRC comes to AddCrc, in the same order, before End.
    template <typename Record>
    void Publish(AccessPieceRef piece, Record record) {
        const std::lock_guard<std::mutex> hold(lock_);
        record();
        starts_.push_back(frontier_);
        frontier_ += piece->Size();
        shared_->cache.Put(id_, starts_.size() - 1, std::move(piece));
        moved_.notify_all();
    }

    // The CRC of the next `length` bytes of the pass, taken on whichever thread had them.
    void AddCrc(std::uint32_t crc, std::uint64_t length) {
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(length)));
    }

    void End() {
        const std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        moved_.notify_all();
    }

    // Ends the pass thread; a leaf's destructor calls it before its own members go.
    void StopAhead() {
        std::thread running;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            running = std::move(thread_);  // unless the thread ended and handed itself on
        }
        demand_.notify_all();
        if (running.joinable()) running.join();
    }

    std::int64_t ReadDecoded(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                             std::uint8_t* out) override {
        std::uint32_t copied = 0;
        while (copied < length) {
            const std::uint64_t at = offset + copied;
            // The pass runs its lead past the byte being copied, not past the read's end: a
            // read longer than the cache would otherwise push out pieces before they are
            // copied, and make them again one by one.
            const std::uint64_t need =
                std::min<std::uint64_t>(offset + length, SaturatingAdd(at, ACCESS_BLOCK_PIECE));
            std::unique_lock<std::mutex> hold(lock_);
            for (;;) {
                Want(need, io, &hold);
                if (frontier_ > at || ended_ || broken_) break;
                if (running_) moved_.wait(hold);
            }
            if (at >= frontier_) {
                if (ended_) break;
                return Fail(passFault_, passReason_);
            }
            const std::size_t k =
                static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                         starts_.begin()) -
                1;
            const std::uint64_t start = starts_[k];
            hold.unlock();
            AccessPieceRef piece = shared_->cache.Find(id_, k);
            if (piece == nullptr) {
                piece = Redecode(io, k);
                if (piece == nullptr) return -1;
            }
            const std::uint64_t inside = at - start;
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length - copied, piece->Size() - inside));
            piece->Copy(inside, n, out + copied);
            copied += n;
        }
        return copied;
    }

    bool DecodeToEnd(CTorvex* io, std::uint64_t* decoded, std::uint32_t* crc) override {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            Want(UINT64_MAX, io, &hold);
            if (ended_ || broken_) break;
            if (running_) moved_.wait(hold);
        }
        if (!ended_) {
            Fail(passFault_, passReason_);
            return false;
        }
        *decoded = frontier_;
        *crc = crc_;
        return true;
    }

    std::mutex lock_;  // guards what Publish changes, and the leaves' records of pieces

  private:
    bool Wanted() const {
        return !stop_ && !ended_ && !broken_ && frontier_ < SaturatingAdd(wanted_, ahead_);
    }
    // A pass that is far enough ahead waits until a read has used up half its lead, rather than
    // wake for every read.
    bool Behind() const {
        return Wanted() && (frontier_ <= wanted_ || frontier_ < SaturatingAdd(wanted_, ahead_ / 2));
    }

    // Readers want the pass to reach `end`: starts the pass thread if it is not running.
    void Want(std::uint64_t end, CTorvex* io, std::unique_lock<std::mutex>* hold) {
        wanted_ = std::max(wanted_, end);
        if (!Behind()) return;
        if (running_) {
            demand_.notify_one();
            return;
        }
        running_ = true;
        if (startsThreads_) {
            try {
                thread_ = std::thread([this] { Ahead(); });
                return;
            } catch (const std::system_error&) {
            }
        }
        // No thread to be had, or none allowed: the reader takes one step itself.
        hold->unlock();
        const bool ok = Step(io);
        hold->lock();
        if (!ok) broken_ = true;
        running_ = false;
        moved_.notify_all();
    }

    void Ahead() {
        CTorvex io;
        const bool readable = io.ShareVolumes(*shared_->volumes) != 0;
        io.checkHook = shared_->volumes->checkHook;
        if (!readable) Broke(AccessFault::READ, READ_FAILED);
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            while (Wanted()) {
                hold.unlock();
                const bool ok = readable && Step(&io);
                hold.lock();
                if (!ok) {
                    broken_ = true;
                    break;
                }
            }
            // A file read in order comes back for more soon; one read no further does not.
            if (!stop_ && !ended_ && !broken_ &&
                demand_.wait_for(hold, PASS_LINGER, [this] { return stop_ || Behind(); })) {
                continue;
            }
            hold.unlock();
            Release();
            hold.lock();
            if (!Behind()) break;
        }
        running_ = false;
        if (thread_.joinable()) shared_->ended.Add(std::move(thread_));
        moved_.notify_all();
    }

  protected:
    const bool startsThreads_;  // false: the pass runs on the readers' threads, no helpers
    const int helperCount_;     // threads beside the pass's that decode blocks

  private:
    const std::uint64_t ahead_;
    std::condition_variable moved_;      // the frontier moved, or the pass ended or failed
    std::condition_variable demand_;     // a reader wants more of a waiting pass
    std::vector<std::uint64_t> starts_;  // decoded offset of each published piece
    std::uint64_t frontier_ = 0;         // bytes published, in order from the start
    std::uint64_t wanted_ = 0;           // the furthest byte a reader asked for
    std::uint32_t crc_ = 0;              // AddCrc's; the pass alone writes it
    bool ended_ = false;
    bool broken_ = false;
    AccessFault passFault_ = AccessFault::NONE;  // see Broke
    const char* passReason_ = "";
    bool running_ = false;  // a thread (or a reader) owns the pass
    bool stop_ = false;
    std::thread thread_;  // the pass thread while running_; it hands itself on as it ends
};
