// The speculative block engine: decoding the blocks of one block-sorting stream side by side
// although the frame gives no block lengths.
//
// A block ends where its last symbol ends, and the next block mark follows at that bit. So the
// compressed input is read ahead into a window, the window is scanned for marks at every bit,
// and each mark found becomes a task that a decoder starts at that bit (DlzBlockStart,
// DlzBlockDecode). A chain then keeps only the task that begins exactly where the block it
// kept last ended; a mark pattern inside compressed data gives a task the chain passes by, and
// it is dropped.
//
// Two users stand on it: the parallel decoder (parallel_dlz.cpp), whose chain hands blocks to
// the sequential path's chunks, and the random-access block-sorting reader, whose chain
// publishes blocks as cache pieces. They differ in who decodes (workers, or the pass thread with
// helpers) and in where the input comes from (the sequential reader's refills, or positional
// reads of the stored bytes); the window, its replacement, the scan, the tasks, the decoder
// slots and the keep rule are these, once.
//
// Nothing here starts threads or takes locks: the callers hold theirs around the calls that say
// so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

#include "dlz_blocks.h"

// Compressed input a task must have in hand after its mark before it is decoded: more than the
// largest block can take, so a task that runs out of input ran out of the stream's.
constexpr std::uint32_t SPECULATIVE_BLOCK_INPUT = 2500000;
// More input read per block in flight; the read step, with a scan for marks between steps so
// the first blocks go out as soon as their own input is in.
constexpr std::uint32_t SPECULATIVE_READ_STEP = 1u << 20;

// True when input read up to stream byte `end` (or to the end of the stream, `whole`) lets a
// task at `bit` be decoded; `ahead` is smaller only in tests.
inline bool SpeculativeHasInput(std::uint64_t bit, std::uint64_t end, bool whole,
                                std::uint32_t ahead = SPECULATIVE_BLOCK_INPUT) {
    return whole || end * 8 >= bit + 8ull * ahead;
}

// ---- windows
// -------------------------------------------------------------------------------------

struct SpeculativeFreeLarge {
    void operator()(std::uint8_t* block) const;
};

// Compressed input from stream byte `base` on, in a large block from the platform (2 MB pages
// on Linux: fresh 4 KB pages cost a fault each). It only grows at its end while tasks read it,
// so a task needs no lock for the bytes it was given; a full window is replaced, not grown, and
// the old one lives while a task still holds it.
struct SpeculativeWindow {
    std::unique_ptr<std::uint8_t, SpeculativeFreeLarge> bytes;
    std::uint64_t base = 0;
    std::uint32_t capacity = 0;
};

// A window of `capacity` bytes from stream byte `base`, holding what `old` (if any) has of the
// bytes from `base` to `end`; null when the memory is not to be had.
std::shared_ptr<SpeculativeWindow> NewSpeculativeWindow(std::uint32_t capacity, std::uint64_t base,
                                                        const SpeculativeWindow* old,
                                                        std::uint64_t end);

// Makes `window`, which nobody else reads, begin at stream byte `base` with what `old` has of the
// bytes from `base` to `end`: a replaced window used again, whose pages are already there.
void MoveSpeculativeWindow(SpeculativeWindow* window, std::uint64_t base,
                           const SpeculativeWindow* old, std::uint64_t end);

// ---- tasks and the chain ------------------------------------------------------------------------

enum class SpeculativeState { PENDING, RUNNING, DONE };

// One candidate block. The users derive their own, carrying where its output goes.
struct SpeculativeTask {
    explicit SpeculativeTask(std::uint64_t bit) : start(bit) {}
    const std::uint64_t start;  // stream bit of the candidate mark
    SpeculativeState state = SpeculativeState::PENDING;
    std::int32_t result = dlz::DATA_ERROR;
    std::uint64_t bitsUsed = 0;  // from start to the block's end, where the next mark must be
};

// The candidates in mark order, and the keep rule. Callers hold their lock around every call.
template <typename Task>
class SpeculativeChain {
  public:
    using Ref = std::shared_ptr<Task>;

    std::size_t Size() const { return tasks_.size(); }
    bool Empty() const { return tasks_.empty(); }
    const Ref& Front() const { return tasks_.front(); }
    void Add(Ref task) { tasks_.push_back(std::move(task)); }
    void AddFront(Ref task) { tasks_.push_front(std::move(task)); }
    void PopFront() { tasks_.pop_front(); }
    void Clear() { tasks_.clear(); }

    // The task that begins exactly where the chain's next block must: the only one it may keep.
    Ref At(std::uint64_t bit) const {
        return !tasks_.empty() && tasks_.front()->start == bit ? tasks_.front() : nullptr;
    }

    // How many tasks nobody has taken are ready(task) to be taken.
    template <typename Ready>
    std::size_t CountPending(Ready ready) const {
        std::size_t count = 0;
        for (const Ref& task : tasks_) {
            if (task->state == SpeculativeState::PENDING && ready(*task)) ++count;
        }
        return count;
    }

    // The earliest task nobody has taken. Later ones never go first: the chain needs the early
    // ones first.
    Ref Earliest() const {
        for (const Ref& task : tasks_) {
            if (task->state == SpeculativeState::PENDING) return task;
        }
        return nullptr;
    }

    // Drops the tasks the chain has passed, which it can never take; passed(task) lets go of
    // what each held.
    template <typename Passed>
    void DropBefore(std::uint64_t bit, Passed passed) {
        while (!tasks_.empty() && tasks_.front()->start < bit) {
            passed(tasks_.front().get());
            tasks_.pop_front();
        }
    }

  private:
    std::deque<Ref> tasks_;
};

// ---- the scan -----------------------------------------------------------------------------------

// Looks for block marks in the window's bytes up to stream byte `end`, from stream bit `from`
// on. Before each look more() says whether another task is wanted; take(bit) makes one and
// returns false to leave that mark for a later scan. Returns where the next scan begins: past
// the last mark taken, or, where no mark lies wholly in the window any more, its last 31 bits,
// in which a mark may still begin.
template <typename More, typename Take>
std::uint64_t ScanBlockMarks(const SpeculativeWindow& window, std::uint64_t end, std::uint64_t from,
                             More more, Take take) {
    const std::uint64_t base = window.base * 8;
    const std::uint64_t bits = (end - window.base) * 8;
    while (more()) {
        const std::int64_t mark = DlzFindBlockMark(window.bytes.get(), bits, from - base);
        if (mark < 0) return std::max(from, base + (bits >= 31 ? bits - 31 : 0));
        const std::uint64_t bit = base + static_cast<std::uint64_t>(mark);
        if (!take(bit)) break;
        from = bit + 1;
    }
    return from;
}

// ---- decoder slots ------------------------------------------------------------------------------

// A decoder a task borrows while its block is decoded and, until it is written out, held. Its
// record and, where it owns one, its link array are made on first use.
struct SpeculativeSlot {
    SpeculativeSlot() = default;
    ~SpeculativeSlot();
    SpeculativeSlot(const SpeculativeSlot&) = delete;
    SpeculativeSlot& operator=(const SpeculativeSlot&) = delete;

    // The decoder ready, with a link array of its own when `ownLinks`; false when memory runs
    // out.
    bool Ready(bool ownLinks);

    DlzStream stream{};
    std::uint32_t* links = nullptr;  // owned; null when the users lend theirs
    bool ready = false;
    bool busy = false;
};

// A link array from the platform's large blocks, or null; SpeculativeFreeLinks gives it back.
std::uint32_t* SpeculativeLinks();
void SpeculativeFreeLinks(std::uint32_t* links);
