/*
 * Opens an archive for a command and turns the reader's entries into a list of items, from which
 * NAME patterns then pick. OpenArchive routes the reader's check reports into one shared list
 * before opening, builds the items, and decides whether the result is whole, partly usable or no
 * archive. SelectItems returns pointers into that item list, so the list must stay unchanged while
 * a selection is in use. The reports list is shared by the process and touched only under its
 * lock; ShowReaderReports empties it at the end.
 */
#include "quill_archive.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_names.h"
#include "engine_open.h"
#include "platform_file.h"
#include "platform_file_lookup.h"
#include "quill_listing.h"
#include "quill_messages.h"
#include "quill_text.h"

namespace {

// Reports in the order they came, as CheckReportText words them.
std::mutex reportsLock;
std::vector<std::string> reports;  // guarded by reportsLock

// May run on several threads at once. The text is worded before the lock is taken, so the lock
// covers only the append.
void CollectReport(void*, const char* sourceName, int line) {
    std::string text = CheckReportText(sourceName, line);
    const std::lock_guard<std::mutex> hold(reportsLock);
    reports.push_back(std::move(text));
}

// The count serves as a mark: OpenArchive takes it before opening and hands it to
// ForgetReportsSince if the file turns out to be no archive.
std::size_t ReportsSoFar() {
    const std::lock_guard<std::mutex> hold(reportsLock);
    return reports.size();
}

// A file that is no archive at all has its one clear message; what the reader's checks said
// while finding that out would only read as a second fault.
void ForgetReportsSince(std::size_t count) {
    const std::lock_guard<std::mutex> hold(reportsLock);
    // The list can be shorter than the mark if it was emptied meanwhile; without the test, resize
    // would then pad it with empty reports.
    if (reports.size() > count) reports.resize(count);
}

}  // namespace

// OpenArchive calls this before Open, so that checks made while opening are collected too. The
// context is null because the hook needs no state beyond the shared list.
void CollectReaderReports(CTorvex* reader) {
    reader->checkHook.report = CollectReport;
    reader->checkHook.context = nullptr;
}

void ShowReaderReports(bool verbose, bool quiet) {
    std::vector<std::string> shown;
    {
        const std::lock_guard<std::mutex> hold(reportsLock);
        // Takes the whole list in one step, so printing happens without the lock. The list is
        // emptied even when nothing is shown.
        shown.swap(reports);
    }
    if (shown.empty() || !verbose) return;
    // Standard output is buffered; flushing first keeps earlier output ahead of these lines when
    // both streams go to the same place.
    std::fflush(stdout);
    for (const std::string& report : shown)
        PrintText(stderr, "quill: %s\n", report.c_str());
}

void ReportError(const std::string& text) {
    std::fflush(stdout);
    PrintText(stderr, "quill: %s\n", text.c_str());
}

bool OpenArchive(const std::string& path, const NameConverter& names, OpenedArchive* archive,
                 ExitStatus* status, const std::string& doing) {
    archive->reader = std::make_unique<CTorvex>();
    CTorvex& reader = *archive->reader;
    CollectReaderReports(&reader);
    const std::size_t reportsBefore = ReportsSoFar();
    const bool complete = reader.Open(path.c_str()) != 0;
    // Copied straight after Open, so the test further down doesn't depend on what later calls
    // leave in lastError.
    const std::int32_t error = reader.lastError;
    archive->items.reserve(static_cast<std::size_t>(reader.entries.count));
    for (EntryRecord& record : reader.entries) {
        const char* stored = record.name != nullptr ? WholeName(record) : "";
        // The item points at the reader's own record, so the reader has to outlive the items.
        ArchiveItem item{&record, names.Convert(stored), false};
        // A folder by its attribute, as the plugin sees it; a name ending in a separator makes
        // one only of an entry without data, as some writers leave folders. An entry with data
        // is a file whatever its name says: its data is tested and written, never skipped.
        item.directory = (record.attributes & ENTRY_ATTRIBUTE_DIRECTORY) != 0 ||
                         (!item.name.empty() && item.name.back() == '/' &&
                          record.compressedSize == 0 && record.uncompressedSize == 0);
        archive->items.push_back(std::move(item));
    }
    // Tested before the check for an empty list: a file that couldn't be opened has no items
    // either, and would otherwise be called "not an ALZ archive".
    if (error == ERR_CANT_OPEN_ARCHIVE && !complete) {
        const std::string reason = PlatformOpenFailureReason(path.c_str());
        ReportError(path + ": can't open archive file" + (reason.empty() ? "" : ": " + reason));
        ForgetReportsSince(reportsBefore);
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    // An archive without entries that does start like one gets past this, and if Open was complete
    // the command goes on with zero items.
    if (archive->items.empty() && !StartsLikeAnArchive(&reader)) {
        const std::string first = FirstVolumeOf(path);
        ReportError(path + ": not an ALZ archive" +
                    (first.empty() ? "" : "; it is a later volume of a set: open " + first));
        ForgetReportsSince(reportsBefore);
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    if (complete) return true;
    archive->incomplete = IncompleteArchiveText(reader, archive->items.size());
    // The number of entries read decides: with none the command stops with EXIT_DAMAGED, with even
    // one it goes on and EXIT_WARNING is raised.
    if (archive->items.empty()) {
        ReportError(path + ": " + archive->incomplete + "; no entry could be read");
        status->Raise(EXIT_DAMAGED);
        return false;
    }
    ReportError(path + ": " + WorkingOnPartText(reader, archive->items.size(), doing));
    status->Raise(EXIT_WARNING);
    return true;
}

std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status,
                                      const std::vector<std::string>& excludes,
                                      const NameRulesOfSelection& rules) {
    std::vector<ArchiveItem*> selected;
    // Shares its index with patterns and wanted, so a pattern that selected nothing can be
    // reported in its original wording.
    std::vector<bool> matched(patterns.size(), false);
    std::vector<NamePattern> wanted;
    for (const std::string& pattern : patterns)
        wanted.emplace_back(pattern, rules);
    std::vector<NamePattern> unwanted;
    for (const std::string& pattern : excludes)
        unwanted.emplace_back(pattern, rules);
    for (ArchiveItem& item : archive->items) {
        bool chosen = patterns.empty();
        // Doesn't stop at the first hit: if two patterns both select a.txt, both must be marked,
        // or the second would be reported as matching nothing.
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i].Selects(item.name)) {
                matched[i] = true;
                chosen = true;
            }
        }
        // Excludes apply after the marking, so a pattern whose every match is excluded still
        // counts as matched.
        if (chosen && !AnySelects(unwanted, item.name)) selected.push_back(&item);
    }
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!matched[i]) {
            ReportError(NoMatchText(patterns[i]));
            status->Raise(EXIT_NO_MATCH);
        }
    }
    return selected;
}
