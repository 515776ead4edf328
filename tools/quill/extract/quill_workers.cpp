#include "quill_workers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "quill_decode.h"
#include "quill_interrupts.h"
#include "quill_output.h"
#include "quill_stdout.h"
#include "quill_text.h"

namespace {

// A run ends at this many entries or once its stored data passes this many bytes, so the
// last runs still spread over the workers; an entry larger than that is a run of its own.
constexpr std::size_t RUN_ENTRIES = 1024;
constexpr std::uint64_t RUN_BYTES = 256 * 1024;

}  // namespace

class EntryRunner {
  public:
    EntryRunner(CommandContext* context, Progress* progress, const EntryOrder& order,
                const EntryWork& work)
        : context_(*context),
          progress_(*progress),
          order_(order),
          work_(work),
          reports_(context->selected.size()),
          finished_(context->selected.size(), false) {}

    void Run() {
        if (context_.archive.stream) {
            RunStreamed();
            return;
        }
        const std::size_t jobs = Jobs();
        qm_archive* archive = context_.archive.handle.get();
        if (jobs <= 1) {
            // One entry to decode: the jobs share its blocks instead.
            qm_set_threads(archive, static_cast<unsigned>(context_.options.jobs));
            RunInOrder();
            return;
        }
        // Several entries at once: each worker decodes its own on its own thread.
        qm_set_threads(archive, 0);
        std::vector<ArchiveHandle> handles = OpenHandles(jobs - 1);
        handles.insert(handles.begin(), nullptr);  // the archive's own handle, not owned here
        for (std::size_t first = 0; first < context_.selected.size(); ++first) {
            ArchiveItem* item = context_.selected[first];
            if (!item->directory && item->entry.is_encrypted != 0) {
                SettlePassword(archive, item, &context_.passwords);
                break;
            }
        }
        std::vector<std::thread> workers;
        for (ArchiveHandle& handle : handles) {
            qm_archive* own = handle ? handle.get() : archive;
            try {
                workers.emplace_back([this, own] {
                    Work(own);
                    WaitToBeJoined();
                });
            } catch (const std::system_error&) {
                break;  // fewer workers than asked for
            }
        }
        if (workers.empty()) {
            RunInOrder();
            return;
        }
        ReleaseInOrder();
        const InterruptsHeldBack heldBack;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            joining_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    }

  private:
    // A worker out of entries waits here until every entry is released and the workers are
    // joined together, under InterruptsHeldBack.
    void WaitToBeJoined() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return joining_; });
    }

    // No more workers than entries to decode: folders cost next to nothing.
    std::size_t Jobs() const {
        std::size_t files = 0;
        for (const ArchiveItem* item : context_.selected) {
            if (!item->directory) ++files;
        }
        return std::min<std::size_t>(static_cast<std::size_t>(context_.options.jobs), files);
    }

    // Workers read the archive's own opened volumes through clones: a second set of open files
    // per job could run into the open-file limit, and a worker whose set ended early would
    // fail intact entries. The entries are the archive's, so they agree by construction.
    std::vector<ArchiveHandle> OpenHandles(std::size_t count) {
        std::vector<ArchiveHandle> handles;
        for (std::size_t i = 0; i < count; ++i) {
            qm_archive* clone = nullptr;
            if (qm_clone(&clone, context_.archive.handle.get()) != QM_OK) break;
            qm_set_threads(clone, 0);
            handles.emplace_back(clone);
        }
        return handles;
    }

    void RunInOrder() {
        for (std::size_t index = 0; index < context_.selected.size(); ++index) {
            EntryReport report;
            ArchiveItem* item = context_.selected[index];
            HandleSource source(context_.archive.handle.get(), item->index);
            work_({index, context_.archive.handle.get(), item, true, &report, &source});
            Release(&report);
        }
    }

    // A stream's entries, one at a time as they come: each must be decoded before the stream
    // moves on, and one block-sorting entry decodes on the calling thread.
    void RunStreamed() {
        StreamSource source(context_.archive.stream.get());
        ForEachStreamed(&context_, [&](ArchiveItem* item, std::size_t index) {
            EntryReport report;
            work_({index, nullptr, item, true, &report, &source});
            Release(&report);
            return true;
        });
    }

    // Where the run that begins at `first` ends.
    std::size_t RunEnd(std::size_t first) const {
        const std::vector<ArchiveItem*>& selected = context_.selected;
        std::uint64_t bytes = selected[first]->entry.compressed_size;
        std::size_t end = first + 1;
        while (end < selected.size() && end - first < RUN_ENTRIES &&
               (order_.newFolder.empty() || !order_.newFolder[end])) {
            bytes += selected[end]->entry.compressed_size;
            if (bytes > RUN_BYTES) break;
            ++end;
        }
        return end;
    }

    // A worker: the next run in archive order, each entry once the entries it must follow
    // are done. Those before the run are other workers'; those in it, its own, done already.
    void Work(qm_archive* archive) {
        std::size_t seenPrefix = 0;  // finishedPrefix_ when last looked at
        for (;;) {
            std::size_t first;
            std::size_t end;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (next_ == context_.selected.size()) return;
                first = next_;
                end = RunEnd(first);
                next_ = end;
            }
            for (std::size_t index = first; index < end; ++index) {
                const std::size_t after =
                    order_.startsAfter.empty() ? 0 : std::min(order_.startsAfter[index], first);
                if (after > seenPrefix) {
                    std::unique_lock<std::mutex> hold(lock_);
                    changed_.wait(hold, [&] { return finishedPrefix_ >= after; });
                    seenPrefix = finishedPrefix_;
                }
                ArchiveItem item = *context_.selected[index];
                HandleSource source(archive, item.index);
                work_({index, archive, &item, false, &reports_[index], &source});
            }
            {
                const std::lock_guard<std::mutex> hold(lock_);
                for (std::size_t index = first; index < end; ++index)
                    finished_[index] = true;
                while (finishedPrefix_ < finished_.size() && finished_[finishedPrefix_]) {
                    ++finishedPrefix_;
                }
                seenPrefix = finishedPrefix_;
            }
            changed_.notify_all();
        }
    }

    void ReleaseInOrder() {
        for (std::size_t index = 0; index < reports_.size(); ++index) {
            EntryReport report;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return finished_[index]; });
                report = std::move(reports_[index]);
            }
            Release(&report);
        }
    }

    void Release(EntryReport* report) {
        context_.status.Raise(report->status_.Code());
        if (report->lines_.empty()) return;
        progress_.WithLineCleared([&] {
            for (const EntryReport::Line& line : report->lines_) {
                if (line.error) {
                    WriteTextNow(STDERR_FILENO, line.text + "\n");
                } else if (!WriteTextNow(STDOUT_FILENO, line.text + "\n")) {
                    NoteStdoutFailure(WriteFailureErrno());
                }
            }
        });
    }

    CommandContext& context_;
    Progress& progress_;
    const EntryOrder& order_;
    const EntryWork& work_;

    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_; a report belongs to its worker until its finished_ flag is set.
    std::vector<EntryReport> reports_;
    std::vector<bool> finished_;
    std::size_t next_ = 0;            // the next entry to hand out
    std::size_t finishedPrefix_ = 0;  // entries before this one are all finished
    bool joining_ = false;
};

void RunEntries(CommandContext* context, Progress* progress, const EntryOrder& order,
                const EntryWork& work) {
    EntryRunner(context, progress, order, work).Run();
}

int DefaultJobs() {
    return static_cast<int>(std::clamp<unsigned>(qm_processor_count(), 1, MAX_JOBS));
}
