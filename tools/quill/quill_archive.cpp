#include "quill_archive.h"

#ifdef _WIN32
#include "quill_wildcard.h"
#else
#include <fnmatch.h>
#endif

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_names.h"
#include "engine_open.h"
#include "platform_file.h"
#include "platform_file_lookup.h"
#include "quill_listing.h"
#include "quill_text.h"

namespace {

// Reports in the order they came, each "torvex assert at file:NAME line:N".
std::mutex reportsLock;
std::vector<std::string> reports;  // guarded by reportsLock

void CollectReport(void*, const char* sourceName, int line) {
    std::string text = "torvex assert at file:";
    text += sourceName;
    text += " line:" + std::to_string(line);
    const std::lock_guard<std::mutex> hold(reportsLock);
    reports.push_back(std::move(text));
}

std::size_t ReportsSoFar() {
    const std::lock_guard<std::mutex> hold(reportsLock);
    return reports.size();
}

// A file that is no archive at all has its one clear message; what the reader's checks said
// while finding that out would only read as a second fault.
void ForgetReportsSince(std::size_t count) {
    const std::lock_guard<std::mutex> hold(reportsLock);
    if (reports.size() > count) reports.resize(count);
}

}  // namespace

void CollectReaderReports(CTorvex* reader) {
    reader->checkHook.report = CollectReport;
    reader->checkHook.context = nullptr;
}

void ShowReaderReports(bool verbose, bool quiet) {
    std::vector<std::string> shown;
    {
        const std::lock_guard<std::mutex> hold(reportsLock);
        shown.swap(reports);
    }
    if (shown.empty()) return;
    std::fflush(stdout);
    if (verbose) {
        for (const std::string& report : shown)
            PrintText(stderr, "quill: reader check: %s\n", report.c_str());
    } else if (!quiet) {
        PrintText(stderr, "quill: note: %s of the reader failed; -v shows where\n",
                  CountOf(shown.size(), "internal check", "internal checks").c_str());
    }
}

void ReportError(const std::string& text) {
    std::fflush(stdout);
    PrintText(stderr, "quill: %s\n", text.c_str());
}

bool OpenArchive(const std::string& path, const NameConverter& names, OpenedArchive* archive,
                 ExitStatus* status) {
    archive->reader = std::make_unique<CTorvex>();
    CTorvex& reader = *archive->reader;
    CollectReaderReports(&reader);
    const std::size_t reportsBefore = ReportsSoFar();
    const bool complete = reader.Open(path.c_str()) != 0;
    const std::int32_t error = reader.lastError;
    archive->items.reserve(static_cast<std::size_t>(reader.entries.count));
    for (EntryRecord& record : reader.entries) {
        const char* stored = record.name != nullptr ? WholeName(record) : "";
        ArchiveItem item{&record, names.Convert(stored), false};
        item.directory = (record.attributes & ENTRY_ATTRIBUTE_DIRECTORY) != 0 ||
                         (!item.name.empty() && item.name.back() == '/');
        archive->items.push_back(std::move(item));
    }
    if (error == ERR_CANT_OPEN_ARCHIVE && !complete) {
        const std::string reason = PlatformOpenFailureReason(path.c_str());
        ReportError(path + ": can't open archive file" + (reason.empty() ? "" : ": " + reason));
        ForgetReportsSince(reportsBefore);
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    if (archive->items.empty() && !StartsLikeAnArchive(&reader)) {
        const std::string first = FirstVolumeOf(path);
        ReportError(path + ": not an ALZ archive" +
                    (first.empty() ? "" : "; it is a later volume of a set: open " + first));
        ForgetReportsSince(reportsBefore);
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    if (complete) return true;
    if (archive->items.empty()) {
        ReportError(path + ": " + DamageText(reader));
        status->Raise(EXIT_DAMAGED);
        return false;
    }
    ReportError(path + ": " + DamageText(reader) + "; working on the " +
                CountOf(archive->items.size(), "entry", "entries") + " before the damage");
    status->Raise(EXIT_WARNING);
    return true;
}

std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns,
                                      ExitStatus* status) {
    std::vector<ArchiveItem*> selected;
    std::vector<bool> matched(patterns.size(), false);
    for (ArchiveItem& item : archive->items) {
        bool wanted = patterns.empty();
        for (std::size_t i = 0; i < patterns.size(); ++i) {
#ifdef _WIN32
            const bool match = MatchWildcard(patterns[i], item.name);
#else
            const bool match = fnmatch(patterns[i].c_str(), item.name.c_str(), 0) == 0;
#endif
            if (match) {
                matched[i] = true;
                wanted = true;
            }
        }
        if (wanted) selected.push_back(&item);
    }
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!matched[i]) {
            ReportError(patterns[i] + ": no entry matches");
            status->Raise(EXIT_NO_MATCH);
        }
    }
    return selected;
}
