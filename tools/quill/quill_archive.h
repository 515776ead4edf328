// Opening the archive for a command: the reader, the entries with their converted names, and
// the choice of entries by NAME patterns. A damaged archive whose first entries were read is
// still worked on (exit code 1 at least); one that yields no entry stops the command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quill_status.h"
#include "torvex.h"

class NameConverter;

struct ArchiveItem {
    EntryRecord* record;
    std::string name;  // converted, '/'-separated
    bool directory;    // the directory attribute, or a name ending in '/'
};

struct OpenedArchive {
    std::unique_ptr<CTorvex> reader;
    std::vector<ArchiveItem> items;
};

// Reports trouble on standard error and raises *status. Returns false when there is nothing to
// work on.
bool OpenArchive(const std::string& path, const NameConverter& names, OpenedArchive* archive,
                 ExitStatus* status);

// The items that match any of the patterns (every item when there are none), in archive order.
// A pattern that matches nothing is reported and raises EXIT_NO_MATCH.
std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status);

// The reader prints its internal check reports on standard output, where they would spoil the
// data of `p` and the JSON of `l --json`, and among quill's messages they would read as
// errors of their own. While one of these lives, standard output goes to a collection that
// ShowReaderReports sums up at the end (or to `to`: /dev/null for readers whose reports were
// already collected once). The descriptor is the process's, so with several readers at work
// one of these covers them all, and quill's own lines go to OriginalStdout().
class ReaderReportsAside {
  public:
    explicit ReaderReportsAside(int to = -1);
    ~ReaderReportsAside();
    ReaderReportsAside(const ReaderReportsAside&) = delete;
    ReaderReportsAside& operator=(const ReaderReportsAside&) = delete;

    int OriginalStdout() const { return savedStdout_ >= 0 ? savedStdout_ : 1; }

  private:
    int savedStdout_;
};

// The collected check reports, on standard error: each one labelled with verbose, else one
// note with their number (nothing with quiet).
void ShowReaderReports(bool verbose, bool quiet);

// "quill: " and the text, on standard error.
void ReportError(const std::string& text);
