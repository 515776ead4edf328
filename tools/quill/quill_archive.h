// Opening the archive for a command: the reader, the entries with their converted names, and
// the choice of entries by NAME patterns. A damaged archive whose first entries were read is
// still worked on (exit code 1 at least); one that yields no entry stops the command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_large_blocks.h"
#include "quill_status.h"
#include "quill_wildcard.h"
#include "torvex.h"

class NameConverter;

struct ArchiveItem {
    EntryRecord* record;
    std::string name;  // converted, '/'-separated
    bool directory;    // the directory attribute, or a name ending in '/'
};

using ArchiveItems = std::vector<ArchiveItem, LargeBlocks<ArchiveItem>>;

struct OpenedArchive {
    std::unique_ptr<CTorvex> reader;
    ArchiveItems items;
    std::string incomplete;  // why only some entries were read; empty for a whole archive
};

// Reports trouble on standard error and raises *status. Returns false when there is nothing to
// work on. `doing` names what the command does with the entries ("listing"), for the message
// about an archive that opened only in part.
bool OpenArchive(const std::string& path, const NameConverter& names, OpenedArchive* archive,
                 ExitStatus* status, const std::string& doing = "working on");

// The items that any of the patterns selects (every item when there are none) and none of the
// excludes does, in archive order (see NamePattern). A pattern that matches nothing is reported
// and raises EXIT_NO_MATCH.
std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status,
                                      const std::vector<std::string>& excludes = {},
                                      const NameRulesOfSelection& rules = {});

// The reader's internal check reports would spoil the data of `p` and the JSON of `l --json`
// on standard output, and among quill's messages they would read as errors of their own. Every
// reader quill makes sends them to one collection through its hook instead, which
// ShowReaderReports sums up at the end. Readers may report from several threads at once.
void CollectReaderReports(CTorvex* reader);

// The collected check reports, on standard error with verbose; without it nothing, since each
// failure they are part of has its own message.
void ShowReaderReports(bool verbose, bool quiet);

// "quill: " and the text, on standard error.
void ReportError(const std::string& text);
