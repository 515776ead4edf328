// Method 1, block-sorting: the first pass (access_pass.h) on the speculative block engine
// (speculative_blocks.h). Beside the block at the frontier, whose start is known, the pass
// decodes from the next block marks found in the input after it (AccessShared::decoderCount
// blocks in all, on the mount's own pool), and keeps each only if it begins exactly where the
// block before it ended. A mark pattern inside compressed data gives a block that is never kept.
//
// A block is one piece, or several of ACCESS_BLOCK_PIECE bytes where its output is longer; a
// piece pushed out of the cache is made again from the block's recorded start and end bits,
// which give its input exactly, by walking the block's output up to the piece.
#include <atomic>
#include <cstring>

#include "access_decoder_pool.h"
#include "access_pass.h"
#include "platform_per_thread.h"
#include "speculative_blocks.h"

namespace {

constexpr std::size_t TASKS_PER_DECODER = 2;

AccessFault DlzFault(std::int32_t code) {
    return code == dlz::MEM_ERROR ? AccessFault::MEMORY : AccessFault::DAMAGED;
}

const char* DlzFailureText(std::int32_t code) {
    switch (code) {
        case dlz::UNEXPECTED_EOF:
            return "block-sorting data ends early";
        case dlz::MEM_ERROR:
            return "out of memory";
        default:
            return "bzip2 decompress failed";
    }
}

// Archive data from the entry's first byte to the end of the set.
std::uint64_t DataLeft(const AccessShared& shared, const EntryRecord& entry) {
    const std::uint64_t data = shared.volumes->DataSize();
    return data > entry.dataPosition ? data - entry.dataPosition : 0;
}

// The pass over a block-sorting entry. Blocks are tasks in the order of their marks in the
// input, from the frontier's block on; the pass thread and decoderCount - 1 helpers take the
// earliest task not yet taken, so no decoder waits for another while there is a block to
// decode. The pass publishes the task at the frontier once it is done, if it begins exactly
// there; a task the frontier passed is dropped.
//
// The input lies in windows of compressed bytes that only grow at their end while tasks read
// them; a full window is replaced by a fresh one holding the bytes from the frontier on, and
// kept while a task still reads it. A task is made only with SPECULATIVE_BLOCK_INPUT bytes in hand
// after its mark (or the rest of the entry), so one that runs out of input ran out of the
// entry's, and one that fails at the frontier failed as the sequential decoder would.
//
// A task keeps its block's first piece, and the pieces after it while what all tasks hold beyond
// their first stays within the pass's lead: text blocks that decode to a little more than a
// piece are then decoded once, and a block of runs, which may decode to 45 MB, is decoded again
// at the frontier from where its task stopped and published piece by piece as it is written.
// So what waiting tasks hold is a piece each and the lead, whatever their blocks decode to.
//
// Up to TASKS_PER_DECODER tasks per decoder wait beside the frontier's: the pass thread decodes a
// block of its own while it waits for that one, and scans for no new tasks meanwhile, so the
// helpers need a block more each to go on with until it is back. With one each they ran out in
// that time and stood idle in turns.
class DlzAccessReader : public PassReader {
  public:
    DlzAccessReader(const EntryRecord& entry, std::uint64_t id, AccessShared* shared,
                    bool encrypted, const KeyState& keys, unsigned threads)
        : PassReader(entry, id, shared, threads),
          source_(entry, encrypted, keys),
          dataLeft_(DataLeft(*shared, entry)),
          taskLimit_(TASKS_PER_DECODER *
                     static_cast<std::size_t>(startsThreads_ ? helperCount_ + 1 : 1)) {}

    ~DlzAccessReader() override {
        StopAhead();
        Release();  // a reader that stepped the pass itself may have started helpers
    }

  protected:
    bool Step(CTorvex* io) override {
        if (!Refill(io)) {
            // Nothing at the frontier although the volumes gave all that was asked: the
            // record's bytes ran out before the stream did, and extraction would read on.
            if (!inputCut_ && source_.ReachTo(dataLeft_)) return true;
            return Broke(AccessFault::READ, READ_FAILED);
        }
        std::unique_lock<std::mutex> hold(passLock_);
        StartHelpers();
        Scan();
        // The frontier's block begins at a mark, unless it is the end mark or damage: then it
        // is decoded from there all the same.
        if (tasks_.At(nextBit_) == nullptr) {
            tasks_.AddFront(std::make_shared<Task>(nextBit_, window_, windowSize_, &extraHeld_));
            work_.notify_all();
        }
        const std::shared_ptr<Task> head = tasks_.Front();
        while (head->state != TaskState::DONE) {
            std::shared_ptr<Task> task = tasks_.Earliest();
            if (task == nullptr) {
                done_.wait(hold);
                continue;
            }
            Run(task.get(), &hold);
        }
        tasks_.PopFront();
        hold.unlock();
        if (head->result == dlz::END_OF_STREAM) {
            End();
            return true;
        }
        if (head->result != dlz::OK) {
            if (head->result == dlz::UNEXPECTED_EOF && inputCut_) {
                return Broke(AccessFault::READ, READ_FAILED);
            }
            // Extraction reads on past the recorded packed size until the stream ends, so an
            // entry whose record understates a sound stream extracts; it reads the same here,
            // but only once the recorded bytes ran out, so that no other entry pays for it.
            if (head->result == dlz::UNEXPECTED_EOF && source_.ReachTo(dataLeft_)) {
                hold.lock();
                tasks_.Clear();  // their input ended where the record did
                return true;
            }
            return Broke(DlzFault(head->result), DlzFailureText(head->result));
        }
        const Block block{nextBit_, nextBit_ + head->bitsUsed, 0};
        std::uint64_t kept = 0;
        for (std::shared_ptr<AccessPiece>& piece : head->pieces) {
            // A block's output may end with an empty piece; only a block's first is published.
            if (kept > 0 && piece->Size() == 0) break;
            const Block part{block.bit, block.endBit, kept};
            kept += piece->Size();
            Publish(std::move(piece), [this, part] { blocks_.push_back(part); });
        }
        AddCrc(head->crc, kept);
        if (head->more && !PublishRest(*head, block, kept)) return false;
        nextBit_ = block.endBit;
        hold.lock();
        tasks_.DropBefore(nextBit_, [](Task*) {});
        return true;
    }

    // A block decoded before and since dropped from the cache: its input is known exactly.
    AccessPieceRef Redecode(CTorvex* io, std::size_t k) override {
        Block block{};
        {
            const std::lock_guard<std::mutex> hold(lock_);
            block = blocks_[k];
        }
        const std::uint64_t begin = block.bit / 8;
        // A few bytes past the block's end: the decoder may look ahead of its last bit.
        const std::uint64_t end =
            std::min<std::uint64_t>((block.endBit + 7) / 8 + 8, source_.Size());
        // Kept by the thread: a fresh megabyte each time would cost its page faults each time.
        static PerThread<AccessBytes, struct RedecodeInput> perThread;
        AccessBytes& input = perThread.Get();
        input.resize(end - begin);
        if (source_.Read(io, begin, static_cast<std::uint32_t>(input.size()), input.data()) < 0) {
            Fail(AccessFault::READ, READ_FAILED);
            return nullptr;
        }
        std::shared_ptr<AccessPiece> piece;
        std::uint64_t used = 0;
        const std::int32_t result = DecodeBlock(
            shared_->decoders.get(), input.data(), static_cast<std::uint32_t>(input.size()),
            block.bit % 8, block.skip, &shared_->units,
            [&piece](std::shared_ptr<AccessPiece> made, bool) {
                piece = std::move(made);
                return false;
            },
            &used);
        if (result != dlz::OK) {
            Fail(DlzFault(result), DlzFailureText(result));
            return nullptr;
        }
        shared_->cache.Put(id_, k, piece);
        return piece;
    }

    // Helpers end, tasks and windows go; the next Step reads its input again.
    void Release() override {
        {
            const std::lock_guard<std::mutex> hold(passLock_);
            stopHelpers_ = true;
        }
        work_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
        helpers_.clear();
        stopHelpers_ = false;
        tasks_.Clear();
        scanFrom_ = 0;
        window_.reset();
        windowSize_ = 0;
    }

  private:
    // Where a piece comes from.
    struct Block {
        std::uint64_t bit;     // where its block's mark begins
        std::uint64_t endBit;  // where the next mark begins
        std::uint64_t skip;    // bytes of the block's output before the piece
    };

    using Window = SpeculativeWindow;  // base: the entry byte of bytes[0]
    using TaskState = SpeculativeState;

    struct Task : SpeculativeTask {
        Task(std::uint64_t at, std::shared_ptr<Window> in, std::uint32_t inSize,
             std::atomic<std::uint64_t>* lent)
            : SpeculativeTask(at), window(std::move(in)), size(inSize), extra(lent) {}
        ~Task() { extra->fetch_sub(reserved, std::memory_order_relaxed); }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        const std::shared_ptr<const Window> window;
        const std::uint32_t size;  // bytes of the window it may read
        std::uint32_t crc = 0;     // of the pieces
        // The block's output from its start, in pieces, and whether it goes on past them.
        std::vector<std::shared_ptr<AccessPiece>> pieces;
        bool more = false;
        // The pass's count of what tasks may hold beyond their first piece, and this one's share.
        std::atomic<std::uint64_t>* const extra;
        std::uint64_t reserved = 0;
    };

    // Room for one more piece of a task's block within the lead; false when there is none.
    static bool ReserveExtra(Task* task) {
        if (task->extra->fetch_add(ACCESS_BLOCK_PIECE) + ACCESS_BLOCK_PIECE > ACCESS_AHEAD) {
            task->extra->fetch_sub(ACCESS_BLOCK_PIECE);
            return false;
        }
        task->reserved += ACCESS_BLOCK_PIECE;
        return true;
    }

    // Room for the input a task needs and two steps more, so that a window is replaced only
    // every few blocks; in whole 2 MB pages.
    std::uint32_t WindowCapacity() const {
        const std::uint32_t bytes =
            SPECULATIVE_BLOCK_INPUT +
            static_cast<std::uint32_t>(shared_->decoderCount + 2) * SPECULATIVE_READ_STEP;
        return (bytes + UNIT_BLOCK - 1) / UNIT_BLOCK * UNIT_BLOCK;
    }

    // The frontier's block past the pieces its task kept, `from` bytes long: decoded again from
    // the task's input and published as it is written. False on a fault, after Fail.
    bool PublishRest(const Task& head, const Block& block, std::uint64_t from) {
        std::uint64_t at = from;
        std::uint64_t used = 0;
        const std::uint64_t skip = head.start / 8 - head.window->base;
        const std::int32_t result = DecodeBlock(
            shared_->decoders.get(), head.window->bytes.get() + skip,
            static_cast<std::uint32_t>(head.size - skip), head.start % 8, from, &shared_->units,
            [&](std::shared_ptr<AccessPiece> piece, bool) {
                const std::uint64_t size = piece->Size();
                if (size == 0) return false;
                AddCrc(PieceCrc(*piece), size);
                const Block part{block.bit, block.endBit, at};
                Publish(std::move(piece), [this, part] { blocks_.push_back(part); });
                at += size;
                return true;
            },
            &used);
        if (result != dlz::OK) {
            Fail(DlzFault(result), DlzFailureText(result));
            return false;
        }
        return true;
    }

    // passLock_ held on entry and on return, not while decoding.
    void Run(Task* task, std::unique_lock<std::mutex>* hold) {
        task->state = TaskState::RUNNING;
        hold->unlock();
        std::vector<std::shared_ptr<AccessPiece>> pieces;
        bool more = false;
        std::uint64_t used = 0;
        const std::uint64_t skip = task->start / 8 - task->window->base;
        const std::int32_t result = DecodeBlock(
            shared_->decoders.get(), task->window->bytes.get() + skip,
            static_cast<std::uint32_t>(task->size - skip), task->start % 8, 0, &shared_->units,
            [&](std::shared_ptr<AccessPiece> made, bool last) {
                pieces.push_back(std::move(made));
                more = !last;
                return more && ReserveExtra(task);
            },
            &used);
        // Here, so that the decoders share the CRC's work.
        std::uint32_t crc = 0;
        if (result == dlz::OK) {
            for (const std::shared_ptr<AccessPiece>& piece : pieces) {
                piece->Each([&crc](const std::uint8_t* bytes, std::uint32_t count) {
                    crc = Crc32(crc, bytes, count);
                });
            }
        }
        hold->lock();
        task->crc = crc;
        task->result = result;
        task->bitsUsed = used;
        task->pieces = std::move(pieces);
        task->more = more;
        task->state = TaskState::DONE;
        done_.notify_all();
    }

    void Help() {
        std::unique_lock<std::mutex> hold(passLock_);
        for (;;) {
            std::shared_ptr<Task> task;
            work_.wait(hold, [&] { return stopHelpers_ || (task = tasks_.Earliest()) != nullptr; });
            if (stopHelpers_) return;
            Run(task.get(), &hold);
        }
    }

    // passLock_ held.
    void StartHelpers() {
        if (!startsThreads_) return;
        while (static_cast<int>(helpers_.size()) < helperCount_) {
            try {
                helpers_.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                return;  // fewer helpers; the pass thread decodes the rest
            }
        }
    }

    // passLock_ held: tasks for the marks after the last one found, while each has its input
    // and no more than TASKS_PER_DECODER per decoder wait.
    void Scan() {
        const std::uint64_t windowEnd = window_->base + windowSize_;
        const bool whole = windowEnd >= source_.Size();
        scanFrom_ = ScanBlockMarks(
            *window_, windowEnd, std::max(scanFrom_, nextBit_ + 1),
            [this] { return tasks_.Size() < taskLimit_ + 1; },
            [&](std::uint64_t bit) {
                if (!SpeculativeHasInput(bit, windowEnd, whole)) return false;
                tasks_.Add(std::make_shared<Task>(bit, window_, windowSize_, &extraHeld_));
                return true;
            });
        work_.notify_all();
    }

    // Input from the frontier's byte: SPECULATIVE_BLOCK_INPUT and a step more per decoder, or to
    // the end of the entry. Read without passLock_: tasks read only the bytes they were given.
    bool Refill(CTorvex* io) {
        inputCut_ = false;
        const auto steps = static_cast<std::uint64_t>(shared_->decoderCount);
        const std::uint64_t byte = nextBit_ / 8;
        const std::uint64_t want = std::min<std::uint64_t>(
            byte + SPECULATIVE_BLOCK_INPUT + steps * SPECULATIVE_READ_STEP, source_.Size());
        std::uint64_t windowEnd = window_ == nullptr ? 0 : window_->base + windowSize_;
        if (window_ != nullptr && windowEnd >= want) return true;
        if (window_ == nullptr || want - window_->base > WindowCapacity()) {
            // The old one goes once the last task reading it is done.
            std::shared_ptr<Window> fresh =
                NewSpeculativeWindow(WindowCapacity(), byte, window_.get(), windowEnd);
            if (fresh == nullptr) return false;
            const auto kept = static_cast<std::uint32_t>(windowEnd > byte ? windowEnd - byte : 0);
            const std::lock_guard<std::mutex> hold(passLock_);
            window_ = std::move(fresh);
            windowSize_ = kept;
            windowEnd = byte + kept;
            scanFrom_ = std::max(scanFrom_, byte * 8);
        }
        const auto count = static_cast<std::uint32_t>(want - windowEnd);
        // A volume missing further on still leaves the blocks before it to decode.
        const std::int64_t got = source_.Read(
            io, windowEnd, count, window_->bytes.get() + (windowEnd - window_->base), true);
        inputCut_ = got < static_cast<std::int64_t>(count);
        if (got > 0) {
            const std::lock_guard<std::mutex> hold(passLock_);
            windowSize_ += static_cast<std::uint32_t>(got);
        }
        return window_->base + windowSize_ > byte;
    }

    AccessSource source_;
    const std::uint64_t dataLeft_;  // archive data from the entry's first byte to the set's end
    const std::size_t taskLimit_;   // tasks made ahead of the frontier's, at most
    std::atomic<std::uint64_t> extraHeld_{0};  // see Task::extra
    std::vector<Block> blocks_;                // one per published piece; under lock_
    // The pass's own.
    std::uint64_t nextBit_ = 0;
    std::uint64_t scanFrom_ = 0;  // bits before it were looked at for marks
    bool inputCut_ = false;       // the volumes gave less input than the last Refill asked for
    std::vector<std::thread> helpers_;
    // Under passLock_ (the pass thread changes them; helpers read the tasks).
    std::mutex passLock_;
    std::condition_variable work_;  // a task to take, or helpers to stop
    std::condition_variable done_;  // a task is done
    SpeculativeChain<Task> tasks_;
    std::shared_ptr<Window> window_;
    std::uint32_t windowSize_ = 0;
    bool stopHelpers_ = false;
};

}  // namespace

std::unique_ptr<AccessReader> MakeDlzReader(const EntryRecord& entry, std::uint64_t id,
                                            AccessShared* shared, bool encrypted,
                                            const KeyState& keys, unsigned threads) {
    return std::make_unique<DlzAccessReader>(entry, id, shared, encrypted, keys, threads);
}
