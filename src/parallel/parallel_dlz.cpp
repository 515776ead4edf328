// One block-sorting entry on every core.
//
// The DLZ frame gives no block lengths: a block ends where its last symbol ends, and the next
// mark follows at that bit. So the reading thread reads ahead (as the sequential path reads:
// the same refills through the reader, deciphered in stream order) and looks for the block
// mark at every bit offset. Each mark found becomes a candidate that a worker decodes on its
// own stream (DlzBlockStart, DlzBlockDecode). The reading thread then keeps a chain: the block
// at bit 0, then the candidate that starts exactly where the kept block ended, and so on. A
// mark pattern inside compressed data gives a candidate the chain never reaches; it is dropped.
// With N jobs there are N - 1 workers: the reading thread decodes blocks too when it has
// nothing to read, so N jobs held to N cores run N threads, not one more. It takes a block the
// chain is not yet waiting for only while the workers have candidates and slots enough to go on
// without it, since it hands nothing over and reads nothing while it decodes.
//
// Whatever the chain cannot take as it is, a block that failed or ran out of input, a missing
// mark, the end mark, is decoded from the chain's position to the stream's end by the exact
// path: one stream fed the very refills the sequential reader would have held at that point,
// through DlzRead's own refill-and-decode loop and DecodeDlz's chunk loop. The output goes to
// the target in the same 8192-byte chunks as DecodeDlz, and a full chunk waits until the next
// block shows whether the sequential decoder would have handed it over (it decodes the next
// block before it returns a chunk that ended with a block). So the bytes, the result and
// lastError are those of DecodeDlz for any input.
//
// Memory is fixed per thread, whatever the entry's size: one link array per decoding thread,
// two decoded blocks per job waiting for output, and a window of compressed input as long as
// the blocks in flight take. How long that is, the frame does not say: a block may take up to
// 2.5 MB, real ones take a tenth of that. So a candidate starts once the input holds a quarter
// more than the longest block kept so far, and one that runs out goes on as more is read
// (DlzBlockDecodeSome); the read-ahead is a mean block per slot beyond that. The window is
// replaced rather than grown, so a worker can keep reading the one it started on, and the
// replaced one is used again once nobody reads it. Fresh memory is what the threads cost beyond the
// work itself: every 4 KB page costs a page fault when first touched, which is dear on a virtual
// machine, and the threads touch several megabytes that one decoder would not. The link arrays and
// the slots' decoder records therefore share one large block from the platform (2 MB pages on
// Linux, a fault each), the windows are large blocks too, and the exact path reuses a slot's
// stream instead of a fresh record.
#include "parallel_dlz.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dlz_reader.h"
#include "platform_memory.h"
#include "speculative_blocks.h"

namespace {

// Input the reading thread decodes at a time when it decodes a block, so that it reads on for
// the workers in between.
constexpr std::uint32_t DECODE_STEP = 64u << 10;

// One refill as the sequential reader takes it: where it starts, its length, and whether the
// reader stood at the end of the data after it.
struct Refill {
    std::uint64_t start;
    std::uint32_t length;
    bool atEnd;
};

// The window is written by the reading thread only, and only beyond what it has published.
using Window = SpeculativeWindow;
// The workers lend their link arrays: a slot holds a linked block, not the scratch it was
// linked in.
using Slot = SpeculativeSlot;
using TaskState = SpeculativeState;

struct Task : SpeculativeTask {
    using SpeculativeTask::SpeculativeTask;
    bool abandoned = false;  // the chain has passed it
    Slot* slot = nullptr;    // holds the linked block while DONE with OK
};

class Run {
  public:
    Run(CTorvex* reader, ExtractTarget* target, int threads, const ParallelDlzTuning& tuning)
        : reader_(reader), target_(target), tuning_(tuning), threads_(threads) {}

    ~Run() { StopWorkers(); }

    // False when the memory or threads are not to be had; nothing has been read then.
    bool Prepare() {
        try {
            const std::size_t count = static_cast<std::size_t>(threads_) *
                                      static_cast<std::size_t>(tuning_.blocksPerThread);
            // The link arrays and the slots' decoder records in one large block: apart, each
            // 3.6 MB array ended in a part page and each record took 230 fresh 4 KB pages, a
            // fault each (12,000 at -T 15); together they are nearly all 2 MB pages.
            constexpr std::size_t ALIGN = 64;
            const std::size_t linkBytes = DLZ_LINK_WORDS * sizeof(std::uint32_t);
            const std::size_t recordBytes = (DlzDecoderBytes() + ALIGN - 1) / ALIGN * ALIGN;
            const std::size_t threads = static_cast<std::size_t>(threads_);
            perThread_.reset(static_cast<std::uint8_t*>(
                PlatformAllocLarge(threads * linkBytes + count * recordBytes)));
            if (perThread_ == nullptr) return false;
            places_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                places_[i].record = perThread_.get() + threads * linkBytes + i * recordBytes;
                slots_.push_back(std::make_unique<Slot>());
                DlzStream& stream = slots_.back()->stream;
                stream.allocHook = PlacedAlloc;
                stream.freeHook = PlacedFree;
                stream.hookContext = &places_[i];
            }
            // The other slots are made ready by the first thread to decode in them: the first
            // touch of a 2 MB page zeroes all of it, and on this thread, which hands every
            // block over, that came to a sixth of its time at -T 15. The exact path takes the
            // first.
            if (!slots_.front()->Ready(false)) return false;
            // Until a block shows how long blocks are, a read step per block in flight.
            ahead_ = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(tuning_.dispatchAhead, 4ull * tuning_.readAhead));
            readTarget_ = ahead_ + static_cast<std::uint64_t>(tuning_.readAhead) * count;
            window_ = NewWindow(0);
            for (std::size_t i = 0; i < threads; ++i) {
                links_.push_back(
                    reinterpret_cast<std::uint32_t*>(perThread_.get() + i * linkBytes));
            }
            // The reading thread decodes too, so -j N runs N threads: with a thread more than
            // the cores it is held to, the one that hands the blocks over waits for a core
            // while the workers wait for it to free their slots.
            chainLinks_ = links_.front();
            for (int i = 1; i < threads_; ++i) {
                std::uint32_t* links = links_[static_cast<std::size_t>(i)];
                workers_.emplace_back([this, links] { Work(links); });
            }
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // DecodeDlz's contract, from the Seek on.
    int Decode(EntryRecord* entry) {
        reader_->Seek(entry->dataPosition);
        encrypted_ = reader_->IsCurrentEntryEncrypted() != 0;
        reader_->SetLastError(ERR_NONE);
        Chain();
        StopWorkers();
        return DlzChunksResult(reader_, chunk_, *entry);
    }

  private:
    // A slot's stream takes its decoder record from its place in the block, once; anything
    // else it asks for (the exact path's own link array) comes from the heap.
    struct Place {
        std::uint8_t* record = nullptr;
        bool taken = false;
    };
    static void* PlacedAlloc(void* context, std::int32_t count, std::int32_t size) {
        auto* const place = static_cast<Place*>(context);
        if (!place->taken && count >= 0 && size >= 0 &&
            static_cast<std::size_t>(count) * static_cast<std::size_t>(size) == DlzDecoderBytes()) {
            place->taken = true;
            return place->record;
        }
        return DlzDefaultAlloc(nullptr, count, size);
    }
    static void PlacedFree(void* context, void* pointer) {
        auto* const place = static_cast<Place*>(context);
        if (pointer != nullptr && pointer == place->record) {
            place->taken = false;
        } else {
            DlzDefaultFree(nullptr, pointer);
        }
    }

    // A window from stream byte `base`, with the bytes read from there on and room for a
    // quarter of the read-ahead more. A window replaced before is used again once no block
    // reads it, if it is large enough: a few windows take turns, and their pages are touched
    // once, not once per window. Taking a fresh one whenever the last replaced was still read
    // (two times in three at -T 4) left the heap 5 to 15 MB larger on a long entry.
    std::shared_ptr<Window> NewWindow(std::uint64_t base) {
        const std::uint64_t held = filledEnd_ > base ? filledEnd_ - base : 0;
        const std::uint64_t capacity =
            std::max(held, readTarget_) + readTarget_ / 4 + DLZ_READ_REFILL;
        if (capacity > UINT32_MAX / 2) throw std::bad_alloc();
        std::shared_ptr<Window> window;
        {
            // Every copy of a window is made and dropped under the lock, so the count is exact.
            const std::lock_guard<std::mutex> hold(lock_);
            for (auto it = spares_.begin(); it != spares_.end(); ++it) {
                if (it->use_count() == 1 && (*it)->capacity >= capacity) {
                    window = std::move(*it);
                    spares_.erase(it);
                    break;
                }
            }
            // Free windows too short for the read-ahead now are of no more use.
            spares_.erase(std::remove_if(spares_.begin(), spares_.end(),
                                         [&](const std::shared_ptr<Window>& spare) {
                                             return spare.use_count() == 1 &&
                                                    spare->capacity < capacity;
                                         }),
                          spares_.end());
        }
        if (window != nullptr) {
            MoveSpeculativeWindow(window.get(), base, window_.get(), filledEnd_);
            return window;
        }
        // An eighth more, so that a read-ahead that grows a little as blocks are learnt does
        // not take a fresh window every time.
        window = NewSpeculativeWindow(static_cast<std::uint32_t>(capacity + capacity / 8), base,
                                      window_.get(), filledEnd_);
        if (window == nullptr) throw std::bad_alloc();
        return window;
    }

    // ---- workers ----------------------------------------------------------------------------

    // The earliest candidate not yet decoded, if it has its input and a slot is free. Later
    // candidates never go first: the chain needs the early ones first.
    std::shared_ptr<Task> Dispatchable() {
        if (FreeSlot() == nullptr) return nullptr;
        std::shared_ptr<Task> task = tasks_.Earliest();
        const bool enough =
            task != nullptr && SpeculativeHasInput(task->start, filledEnd_, inputEnded_, ahead_);
        return enough ? task : nullptr;
    }

    Slot* FreeSlot() {
        for (std::unique_ptr<Slot>& slot : slots_) {
            if (!slot->busy) return slot.get();
        }
        return nullptr;
    }

    void Work(std::uint32_t* links) {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            std::shared_ptr<Task> task;
            workReady_.wait(hold, [&] { return stop_ || (task = Dispatchable()) != nullptr; });
            if (stop_) return;
            DecodeTask(task, links, &hold, false);
        }
    }

    // Decodes a dispatchable task in a free slot, the lock let go meanwhile. A block is started
    // with the input read so far, which is usually all it takes: the dispatch rule wants a
    // quarter more than the longest block yet. A longer one goes on as more is read, so the
    // read-ahead, and with it the window, follows the blocks' real lengths instead of the
    // longest a block could be. The reading thread decodes too (`reads`); it reads that input
    // itself, in steps, so that the workers' reading is not held up by its block either.
    void DecodeTask(const std::shared_ptr<Task>& task, std::uint32_t* links,
                    std::unique_lock<std::mutex>* hold, bool reads) {
        Slot* slot = FreeSlot();
        slot->busy = true;
        task->slot = slot;
        task->state = TaskState::RUNNING;
        std::shared_ptr<Window> window = window_;
        std::uint64_t end = filledEnd_;
        hold->unlock();

        DlzStream* const stream = &slot->stream;
        std::int32_t result = dlz::MEM_ERROR;
        std::uint64_t used = 0;
        if (slot->Ready(false)) result = dlz::DATA_ERROR;
        if (result == dlz::DATA_ERROR && task->start >= window->base * 8 &&
            DlzBlockStart(stream, window->bytes.get(),
                          static_cast<std::uint32_t>(end - window->base),
                          task->start - window->base * 8, links) == dlz::OK) {
            for (;;) {
                if (reads) stream->inputLeft = std::min(stream->inputLeft, DECODE_STEP);
                result = DlzBlockDecodeSome(stream, &used);
                if (result != dlz::UNEXPECTED_EOF) break;
                const std::uint64_t at =
                    window->base +
                    static_cast<std::uint64_t>(stream->inputNext - window->bytes.get());
                if (!MoreInput(*task, at, reads, &window, &end, hold)) break;
                stream->inputNext = window->bytes.get() + (at - window->base);
                stream->inputLeft = static_cast<std::uint32_t>(end - at);
            }
        }

        hold->lock();
        task->result = result;
        task->bitsUsed = used;
        task->state = TaskState::DONE;
        if (result != dlz::OK || task->abandoned) ReleaseSlot(task.get());
        chainReady_.notify_all();
    }

    // Waits, or with `reads` reads, until there is input at stream byte `at` for a block that
    // has used up what it had, and gives the window holding it and where that input ends.
    // False when the block is to be given up: the input has ended (the chain then decodes from
    // there by the exact path, which ends as the sequential decoder would), the chain has
    // passed the block, or the workers stop.
    bool MoreInput(const Task& task, std::uint64_t at, bool reads, std::shared_ptr<Window>* window,
                   std::uint64_t* end, std::unique_lock<std::mutex>* hold) {
        hold->lock();
        if (reads) {
            while (filledEnd_ <= at && !inputEnded_ && !task.abandoned) {
                hold->unlock();
                ReadRefill();
                hold->lock();
            }
            // Reading ahead for the workers is this thread's first duty.
            hold->unlock();
            if (!inputEnded_ && filledEnd_ < nextTrue_ / 8 + readTarget_) {
                ReadAhead();
                Scan();
            }
            workReady_.notify_all();
            hold->lock();
        } else {
            ++starved_;
            chainReady_.notify_all();
            workReady_.wait(
                *hold, [&] { return stop_ || task.abandoned || inputEnded_ || filledEnd_ > at; });
            --starved_;
        }
        const bool more = !stop_ && !task.abandoned && filledEnd_ > at && at >= window_->base;
        if (more) {
            *window = window_;
            *end = filledEnd_;
        }
        hold->unlock();
        return more;
    }

    void ReleaseSlot(Task* task) {
        if (task->slot == nullptr) return;
        task->slot->busy = false;
        task->slot = nullptr;
        workReady_.notify_all();
    }

    void StopWorkers() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        workReady_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    // ---- reading and scanning -----------------------------------------------------------------

    // Reads refills as DlzRead would take them, one step of read-ahead at a time, until the
    // input is far enough ahead of the chain or has ended. True while more is wanted: the chain
    // then scans what came and reads on rather than wait, so the first blocks go out as soon
    // as their own input is in, not after the whole read-ahead of several megabytes, during
    // which every worker would sit idle.
    bool ReadAhead() {
        std::uint64_t target = nextTrue_ / 8 + readTarget_;
        {
            // A block longer than the rule foresaw waits for input beyond the target.
            const std::lock_guard<std::mutex> hold(lock_);
            if (starved_ > 0) target = std::max(target, filledEnd_ + DECODE_STEP);
        }
        // A step is at least a block: the target moves on by one each time the chain keeps one.
        const std::uint64_t want =
            std::min(target, filledEnd_ + std::max(tuning_.readAhead, step_));
        while (!inputEnded_ && filledEnd_ < want)
            ReadRefill();
        workReady_.notify_all();
        return !inputEnded_ && filledEnd_ < target;
    }

    // Reads the next refill into the window and logs it, or ends the input.
    void ReadRefill() {
        if (filledEnd_ - window_->base + DLZ_READ_REFILL > window_->capacity) {
            std::shared_ptr<Window> fresh = NewWindow(nextTrue_ / 8);
            const std::lock_guard<std::mutex> hold(lock_);
            spares_.push_back(std::move(window_));
            window_ = std::move(fresh);
        }
        std::uint8_t* to = window_->bytes.get() + (filledEnd_ - window_->base);
        const std::uint32_t delivered = DlzTakeRefill(reader_, to, encrypted_);
        const bool atEnd = reader_->AtEnd() != 0;
        const std::lock_guard<std::mutex> hold(lock_);
        if (delivered == 0) {
            readFailed_ = true;
            inputEnded_ = true;
            return;
        }
        refills_.push_back({filledEnd_, delivered, atEnd});
        filledEnd_ += delivered;
        if (atEnd) inputEnded_ = true;
    }

    // Turns the marks in the new input into candidates, a bounded number ahead of the chain.
    void Scan() {
        const std::size_t most = slots_.size() * 4;
        scanFrom_ = ScanBlockMarks(
            *window_, filledEnd_, std::max(scanFrom_, nextTrue_),
            [&] {
                const std::lock_guard<std::mutex> hold(lock_);
                return tasks_.Size() < most;
            },
            [&](std::uint64_t bit) {
                const std::lock_guard<std::mutex> hold(lock_);
                tasks_.Add(std::make_shared<Task>(bit));
                return true;
            });
        workReady_.notify_all();
    }

    // ---- the chain ----------------------------------------------------------------------------

    // Decodes the entry, from the chain and then the exact path; lastError tells how it ended.
    void Chain() {
        for (;;) {
            const bool moreToRead = ReadAhead();
            Scan();
            std::unique_lock<std::mutex> hold(lock_);
            DropBefore(nextTrue_);
            const std::shared_ptr<Task> task = tasks_.At(nextTrue_);
            if (task == nullptr) {
                // No mark where the next block must begin, once the scan has looked there.
                if (scanFrom_ > nextTrue_ || inputEnded_) {
                    hold.unlock();
                    Exact();
                    return;
                }
                continue;
            }
            if (task->state != TaskState::DONE) {
                // Reading ahead comes first: it is what gives the workers their blocks. With
                // nothing to read, this thread decodes like a worker (the earliest block no one
                // has taken) rather than sit idle: always the block the chain waits for, a later
                // one only while the workers have enough to go on with meanwhile.
                if (moreToRead) continue;
                const std::shared_ptr<Task> next = Dispatchable();
                if (next != nullptr && (next == task || MayLeaveChain())) {
                    DecodeTask(next, chainLinks_, &hold, true);
                } else if (starved_ > 0 && !inputEnded_) {
                    continue;  // a worker's block wants more input: read it
                } else {
                    chainReady_.wait(hold);
                }
                continue;
            }
            if (task->result != dlz::OK) {
                hold.unlock();
                Exact();
                return;
            }
            tasks_.PopFront();
            hold.unlock();

            // A full chunk waiting: the sequential decoder went on into this block with the input
            // at hand, and its call returned once the block or that input was used up.
            const std::uint64_t nextByte = (task->start + task->bitsUsed + 7) / 8;
            if (fullChunkWaits_ && !NextCall(std::min(nextByte, heldEnd_))) return;
            Consume(nextByte);
            const bool written = WriteBlock(&task->slot->stream, nextByte);

            hold.lock();
            ReleaseSlot(task.get());
            Learn(task->bitsUsed);
            nextTrue_ = task->start + task->bitsUsed;
            DropBefore(nextTrue_);
            if (!written) return;
            TrimRefills();
        }
    }

    // Whether this thread may decode a block that the chain is not waiting for. While it walks
    // one, nothing is handed over and nothing more is read, for as long as a block takes (20 ms
    // at -T 8): every worker that finishes meanwhile wants another candidate with its input in
    // hand and a free slot to decode it in, or it sits idle. So it may when there are about as
    // many of each as workers. With one worker that always holds; at -T 8 it seldom does, and
    // when this thread took 2 to 4 of the 35 blocks of the binary entry anyway, four to six of
    // the seven workers sat idle for up to a block's time each time. Called with the lock held.
    bool MayLeaveChain() const {
        const std::size_t workers = static_cast<std::size_t>(threads_ - 1);
        const std::size_t free = static_cast<std::size_t>(
            std::count_if(slots_.begin(), slots_.end(),
                          [](const std::unique_ptr<Slot>& slot) { return !slot->busy; }));
        const std::size_t ready = tasks_.CountPending([&](const Task& candidate) {
            return SpeculativeHasInput(candidate.start, filledEnd_, inputEnded_, ahead_);
        });
        return free >= workers && ready >= workers;
    }

    // The dispatch rule follows the longest block kept so far, the read-ahead their mean: room
    // for a block per slot and the rule's margin. Called with the lock held.
    void Learn(std::uint64_t bits) {
        const std::uint64_t bytes = (bits + 7) / 8;
        keptBytes_ += bytes;
        ++keptBlocks_;
        if (bytes > longest_) {
            longest_ = bytes;
            ahead_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                tuning_.dispatchAhead, bytes + bytes / 4 + DLZ_READ_REFILL));
        }
        step_ = ahead_;
        // The block being handed over holds a slot too: the last slot's block begins a mean
        // block short of a block per slot.
        readTarget_ = ahead_ + keptBytes_ / keptBlocks_ * (slots_.size() - 1);
    }

    // Candidates the chain has passed can never be taken; their slots go back.
    void DropBefore(std::uint64_t bit) {
        tasks_.DropBefore(bit, [this](Task* passed) {
            passed->abandoned = true;
            if (passed->state == TaskState::DONE) ReleaseSlot(passed);
        });
    }

    // Keeps the refills from the one the chain's next byte may lie at the end of.
    void TrimRefills() {
        while (refills_.size() > 1 &&
               refills_.front().start + refills_.front().length < nextTrue_ / 8) {
            refills_.pop_front();
        }
    }

    // Writes one linked block, its input taken through byte nextByte - 1, into the chunks.
    // False when the extraction stops: the target refused or a refill brought nothing.
    bool WriteBlock(DlzStream* stream, std::uint64_t nextByte) {
        for (;;) {
            stream->outputNext = chunk_.bytes + chunk_.fill;
            stream->outputLeft = DLZ_OUTPUT_CHUNK - chunk_.fill;
            const bool done = DlzBlockWrite(stream);
            chunk_.fill = DLZ_OUTPUT_CHUNK - stream->outputLeft;
            if (chunk_.fill == DLZ_OUTPUT_CHUNK) {
                if (done) {
                    fullChunkWaits_ = true;
                    return true;
                }
                if (!NextCall(nextByte)) return false;
            }
            if (done) return true;
        }
    }

    bool Flush() {
        fullChunkWaits_ = false;
        return DlzHandOver(reader_, target_, &chunk_);
    }

    // ---- the sequential reader's refills ------------------------------------------------------

    // The sequential reader takes a refill when its decoder wants input, and also at the start
    // of every DlzRead call that finds its input used up, even a call that only goes on writing
    // a block decoded before. So after a block that ends exactly with its refill, whether the
    // next refill is already in hand depends on the chunks its output crossed, and with it the
    // fate of a full chunk the next block may fail behind. The chain keeps that refill here for
    // the exact path.

    // The decoder has taken its input through byte `through` - 1, refilling as it went.
    void Consume(std::uint64_t through) {
        if (through <= heldEnd_) return;
        for (const Refill& refill : refills_) {
            if (refill.start + refill.length >= through) {
                Hold(refill);
                return;
            }
        }
    }

    // Hands over the full chunk, and the next DlzRead call begins with the decoder's input
    // taken through byte `consumed` - 1: if that is all it held, the next refill comes in. False
    // when the target refused or that refill brought nothing, which fails the call.
    bool NextCall(std::uint64_t consumed) {
        if (!Flush()) return false;
        if (consumed < heldEnd_ || heldAtEnd_) return true;
        for (;;) {
            for (const Refill& refill : refills_) {
                if (refill.start == heldEnd_) {
                    Hold(refill);
                    return true;
                }
            }
            if (inputEnded_) break;
            ReadRefill();
        }
        reader_->SetLastError(ERR_DLZ_DECOMPRESS_FAILED);
        return false;
    }

    void Hold(const Refill& refill) {
        heldEnd_ = refill.start + refill.length;
        heldAtEnd_ = refill.atEnd;
    }

    // The refills the sequential reader takes after the one it holds at the chain's position:
    // the rest of the log, then fresh ones from the reader, unless a refill that brought
    // nothing ended the log.
    class LoggedRefills final : public DlzRefillSource {
      public:
        explicit LoggedRefills(const Run& run) : run_(run), atEnd_(run.heldAtEnd_) {
            while (next_ < run.refills_.size() && run.refills_[next_].start < run.heldEnd_)
                ++next_;
        }

        std::uint32_t Next(const std::uint8_t** bytes) override {
            if (next_ < run_.refills_.size()) {
                const Refill& refill = run_.refills_[next_++];
                *bytes = run_.window_->bytes.get() + (refill.start - run_.window_->base);
                atEnd_ = refill.atEnd;
                return refill.length;
            }
            if (run_.readFailed_) return 0;
            *bytes = fresh_;
            const std::uint32_t delivered = DlzTakeRefill(run_.reader_, fresh_, run_.encrypted_);
            atEnd_ = run_.reader_->AtEnd() != 0;
            return delivered;
        }
        bool AtEnd() const override { return atEnd_; }

      private:
        const Run& run_;
        std::size_t next_ = 0;
        bool atEnd_;
        std::uint8_t fresh_[DLZ_READ_REFILL];
    };

    // The sequential path from the chain's position on. The decoder there would hold the rest
    // of the refill the chain kept as held; later refills come from the log, then the reader.
    // A full chunk still waiting goes as the sequential reader would give it up: once the
    // decoder has gone on through the input at hand. The first slot's stream serves: the
    // workers have stopped, and DlzBlockStart drops whatever block it held.
    void Exact() {
        StopWorkers();
        DlzStream& stream = slots_.front()->stream;
        // Every block of the chain was read before a worker saw it, and Consume held the refill
        // its last byte came from, so the held input reaches the chain's position. Should that
        // ever not hold, the entry fails as undecodable rather than decode from a wrong place.
        if (heldEnd_ * 8 < nextTrue_) {
            reader_->SetLastError(ERR_DLZ_DECOMPRESS_FAILED);
            return;
        }
        DlzBlockStart(&stream, window_->bytes.get(),
                      static_cast<std::uint32_t>(heldEnd_ - window_->base),
                      nextTrue_ - window_->base * 8, nullptr);

        LoggedRefills source(*this);
        DlzDecodeChunks(reader_, target_, &chunk_,
                        [&](std::uint8_t* room, std::uint32_t length, std::uint32_t* produced) {
                            stream.outputNext = room;
                            stream.outputLeft = length;
                            const std::int32_t result = DlzDecodeRefills(&stream, &source);
                            *produced = length - stream.outputLeft;
                            return result;
                        });
    }

    CTorvex* const reader_;
    ExtractTarget* const target_;
    const ParallelDlzTuning tuning_;
    const int threads_;
    bool encrypted_ = false;
    // Input the reading thread keeps ahead of the chain: room for a block per slot and the
    // dispatch rule's margin. Reading thread only.
    std::uint64_t readTarget_ = 0;
    std::uint32_t step_ = 0;        // the read step once a block is kept: the dispatch margin
    std::uint64_t longest_ = 0;     // compressed bytes of the longest block kept
    std::uint64_t keptBytes_ = 0;   // compressed bytes of the blocks kept
    std::uint64_t keptBlocks_ = 0;  // and their number

    // Output: the chunk being filled, and the CRC of what was handed over.
    DlzChunk chunk_;
    bool fullChunkWaits_ = false;  // a full chunk ended with a block; the next block decides

    // Reading thread only.
    std::deque<Refill> refills_;
    std::uint64_t scanFrom_ = 0;  // bits before it have been looked at for marks
    std::uint64_t nextTrue_ = 0;  // where the next block of the chain begins
    std::uint64_t heldEnd_ = 0;   // just past the refill the sequential reader holds there
    bool heldAtEnd_ = false;      // the reader stood at the end of its data after that refill

    // The link arrays, then the slots' decoder records; it outlives the slots, whose ends
    // give the records back.
    std::unique_ptr<std::uint8_t, SpeculativeFreeLarge> perThread_;
    std::vector<Place> places_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::uint32_t*> links_;
    std::uint32_t* chainLinks_ = nullptr;  // the reading thread's, when it decodes a block
    std::vector<std::thread> workers_;

    // Guarded by lock_ (the window's bytes below filledEnd_ need no lock: they never change).
    std::mutex lock_;
    std::condition_variable workReady_;
    std::condition_variable chainReady_;
    std::shared_ptr<Window> window_;
    std::vector<std::shared_ptr<Window>> spares_;  // windows replaced, to be used again
    std::uint64_t filledEnd_ = 0;                  // stream byte just past the input read so far
    bool inputEnded_ = false;  // the reader reached the end, or a refill brought nothing
    bool readFailed_ = false;  // a refill brought nothing
    SpeculativeChain<Task> tasks_;
    std::uint32_t ahead_ = 0;  // input a candidate needs after its mark to be dispatched
    int starved_ = 0;          // workers waiting for input a block of theirs has not had yet
    bool stop_ = false;
};

}  // namespace

ParallelDlzDecoder::ParallelDlzDecoder(int threads, const ParallelDlzTuning& tuning)
    : threads_(threads), tuning_(tuning) {}

int ParallelDlzDecoder::Decode(CTorvex* reader, ExtractTarget* target, EntryRecord* entry) {
    if (threads_ < 2 || entry->compressedSize < tuning_.minCompressed) {
        return reader->DecodeDlz(target, entry);
    }
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>(reader, target, threads_, tuning_);
    } catch (const std::bad_alloc&) {
        return reader->DecodeDlz(target, entry);
    }
    if (!run->Prepare()) {
        run.reset();
        return reader->DecodeDlz(target, entry);
    }
    return run->Decode(entry);
}
