// Working on the selected entries of `t` and `x`, several at once when -j allows. Each worker
// has a handle of its own (the archive's, and clones of it that share its opened volumes), takes
// the next entries in archive order, and writes their messages into each entry's report instead of
// the terminal. The reports are printed in archive order as soon as every earlier one is out, so
// the output is the same whatever the number of workers and whichever entry finished first; only
// the timing differs.
//
// Small entries are taken in runs: a file of a few bytes costs less to write than the lock,
// the wake-ups and the hand-over a worker would otherwise spend on it, and two workers taking
// turns entry by entry would mostly wait on each other.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quill_commands.h"
#include "quill_decode.h"

// One entry's messages, held until every earlier entry's are out.
class EntryReport {
  public:
    void Out(const std::string& text) { lines_.push_back({false, text}); }
    void Err(const std::string& text) { lines_.push_back({true, text}); }
    void Raise(int code) { status_.Raise(code); }

  private:
    friend class EntryRunner;
    struct Line {
        bool error;  // standard error, else standard output
        std::string text;
    };
    std::vector<Line> lines_;
    ExitStatus status_;
};

struct EntryJob {
    std::size_t index;    // in CommandContext::selected, or among the entries a stream chose
    qm_archive* archive;  // the worker's own handle; null for a stream
    ArchiveItem* item;    // the selected item
    bool mayPrompt;       // false while several workers run; see SettlePassword
    EntryReport* report;
    EntrySource* source;  // the item's bytes, through `archive` or the stream
};

using EntryWork = std::function<void(const EntryJob& job)>;

// What the workers must respect besides archive order; either part may be empty.
struct EntryOrder {
    // Per item, how many leading items must be finished before it may start: entries that
    // write to the same path must do so in archive order.
    std::vector<std::size_t> startsAfter;
    // Per item, whether it lies in another folder than the item before. A run never goes on
    // into another folder, so two workers write into two folders: a folder takes one new
    // name at a time, and workers sharing one would queue there.
    std::vector<bool> newFolder;
};

// Runs `work` on every selected item; the clones it makes for workers report their checks
// to the run's collection. Messages go through progress, and their exit codes are raised on
// the context's status.
void RunEntries(CommandContext* context, Progress* progress, const EntryOrder& order,
                const EntryWork& work);

// One job per processor core quill may run on (its affinity), at most MAX_JOBS.
int DefaultJobs();
