// Opening the archive for a command through the library: the handle, the entries with their
// names, and the choice of entries by NAME patterns. A damaged archive whose first entries were
// read is still worked on (exit code 1 at least); one that yields no entry stops the command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quill_large_blocks.h"
#include "quill_status.h"
#include "quill_wildcard.h"
#include "quillmark.h"

struct ArchiveItem {
    std::size_t index;      // in the archive
    std::string_view name;  // entry.name: converted, '/'-separated, NUL after its end
    bool directory;         // the directory attribute, or a name ending in '/'
    qm_entry entry;         // its strings live as long as the archive
};

using ArchiveItems = std::vector<ArchiveItem, QuillLargeBlocks<ArchiveItem>>;

struct ArchiveCloser {
    void operator()(qm_archive* archive) const { qm_close(archive); }
};
using ArchiveHandle = std::unique_ptr<qm_archive, ArchiveCloser>;

struct StreamCloser {
    void operator()(qm_stream* stream) const { qm_stream_close(stream); }
};
using StreamHandle = std::unique_ptr<qm_stream, StreamCloser>;

// An archive opened by name has its handle and every entry at once; one read as a stream
// (`-`, a pipe) has only the stream, whose entries come one at a time (ForEachStreamed).
struct OpenedArchive {
    ArchiveHandle handle;
    ArchiveItems items;
    std::string incomplete;  // why only some entries were read; empty for a whole archive
    StreamHandle stream;
    std::string label;  // how messages name the archive: its path, or "standard input"
    int streamFd = -1;
    bool sayCharset = false;
    bool nothingRead = false;  // the stream ended before any entry, other than as an archive
};

// How the archive is opened: the charset of its names, the memory random access may keep
// (0: the library's default), and how many threads the library may start.
struct ArchiveSettings {
    std::string charset;      // empty: the library chooses by the names
    bool sayCharset = false;  // -v: say which charset the library chose
    std::uint64_t cacheBytes = 0;
    unsigned threads = QM_THREADS_AUTO;
};

// Reports trouble on standard error and raises *status. Returns false when there is nothing to
// work on. `doing` names what the command does with the entries ("listing"), for the message
// about an archive that opened only in part.
bool OpenArchive(const std::string& path, const ArchiveSettings& settings, OpenedArchive* archive,
                 ExitStatus* status, const std::string& doing = "working on");

// Starts reading the archive `path` names as a stream (NamesAStream said it is one), with the
// settings of OpenArchive. Reports trouble and raises *status; false when there is nothing to
// read.
bool OpenStreamedArchive(const std::string& path, const ArchiveSettings& settings,
                         OpenedArchive* archive, ExitStatus* status);

// The entries of a stream that the patterns select and the excludes leave, each handed to
// `each` as it comes (its index counts the entries handed over), in archive order; `each`
// answers false to stop. At the end, as SelectItems does, a pattern that matched nothing is
// reported, and so is a stream that ended before its archive did; the returned text says so
// for l --json ("" for a whole archive).
std::string ForEachStreamed(OpenedArchive* archive, const std::vector<std::string>& patterns,
                            ExitStatus* status, const std::vector<std::string>& excludes,
                            const NameRulesOfSelection& rules,
                            const std::function<bool(ArchiveItem* item, std::size_t index)>& each);

// The items that any of the patterns selects (every item when there are none) and none of the
// excludes does, in archive order (see NamePattern). A pattern that matches nothing is reported
// and raises EXIT_NO_MATCH.
std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status,
                                      const std::vector<std::string>& excludes = {},
                                      const NameRulesOfSelection& rules = {});

// The reader's internal check reports would spoil the data of `p` and the JSON of `l --json`
// on standard output, and among quill's messages they would read as errors of their own. Every
// archive quill opens sends them to one collection instead, which ShowReaderReports sums up at
// the end. Reports may come from several threads at once.
//
// From SendReaderReportsTo on they go to `report` instead (the mount logs them while serving).
void SendReaderReportsTo(void (*report)(void* context, const char* sourceName, int line),
                         void* context);

// The collected check reports, on standard error with verbose; without it nothing, since each
// failure they are part of has its own message.
void ShowReaderReports(bool verbose, bool quiet);

// "quill: " and the text, on standard error.
void ReportError(const std::string& text);
