/*
 * Opens an archive through the library, either by path with its entries gathered at once or as a
 * stream whose entries are pulled one by one, and turns each outcome into messages and a raised
 * exit status. Both ways share the same library options, entry conversion and pattern selection. A
 * stream has to be opened successfully before its entries are walked, and selection by path works
 * on the items the open has filled in. The library's check reports arrive through a callback into
 * a process-wide list guarded by a mutex, unless a redirection is set, and wait there until they
 * are drained.
 */
#include "quill_archive.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "quill_listing.h"
#include "quill_messages.h"
#include "quill_stream_system.h"
#include "quill_text.h"
#include "quill_wildcard.h"

namespace {

// Reports in the order they came, as CheckReportText words them.
std::mutex reportsLock;
std::vector<std::string> reports;  // guarded by reportsLock

using ReportFunction = void (*)(void* context, const char* sourceName, int line);
// Neither of these two is guarded by reportsLock; the order of stores and loads keeps them
// consistent.
std::atomic<ReportFunction> redirectedReport{nullptr};
std::atomic<void*> redirectedContext{nullptr};

// Runs on whichever thread the library reports from. A redirected report is passed on without the
// lock and never enters the list, so ShowReaderReports will not print it. Otherwise the text is
// worded before the lock is taken, which keeps the lock to the append alone.
void CollectReport(void*, const char* sourceName, int line) {
    if (const ReportFunction report = redirectedReport.load()) {
        report(redirectedContext.load(), sourceName, line);
        return;
    }
    std::string text = CheckReportText(sourceName, line);
    const std::lock_guard<std::mutex> hold(reportsLock);
    reports.push_back(std::move(text));
}

// Taken before an open as a mark that ForgetReportsSince can cut back to: with 3 reports before
// and 2 added by the open, the list returns to 3.
std::size_t ReportsSoFar() {
    const std::lock_guard<std::mutex> hold(reportsLock);
    return reports.size();
}

// A file that is no archive at all has its one clear message; what the reader's checks said
// while finding that out would only read as a second fault.
void ForgetReportsSince(std::size_t count) {
    const std::lock_guard<std::mutex> hold(reportsLock);
    // The test matters because resize with a count above the current size would append empty
    // reports instead of dropping any.
    if (reports.size() > count) reports.resize(count);
}

// An entry as the commands see it. A folder by its attribute, as the plugin sees it; a name
// ending in a separator makes one only of an entry without data, as some writers leave
// folders. An entry with data is a file whatever its name says: its data is tested and
// written, never skipped.
ArchiveItem MakeItem(std::size_t index, const qm_entry& entry) {
    ArchiveItem item{index, std::string_view(entry.name), false, entry};
    // An entry "docs/" with both sizes 0 becomes a folder, while "docs/" with 5 bytes stays a file
    // unless its attribute says otherwise. The empty test must come first, since back() on an
    // empty view is undefined.
    item.directory = entry.is_directory != 0 || (!item.name.empty() && item.name.back() == '/' &&
                                                 entry.compressed_size == 0 && entry.size == 0);
    return item;
}

// Which entries the NAME patterns select and the excludes leave out, and which patterns
// matched none.
class EntrySelection {
  public:
    // The patterns are kept by reference and read again by later calls, so the caller's vector
    // must outlive this object. An index means the same pattern in patterns_, matched_ and
    // wanted_.
    EntrySelection(const std::vector<std::string>& patterns,
                   const std::vector<std::string>& excludes, const NameRulesOfSelection& rules)
        : patterns_(patterns), matched_(patterns.size(), false) {
        for (const std::string& pattern : patterns)
            wanted_.emplace_back(pattern, rules);
        for (const std::string& pattern : excludes)
            unwanted_.emplace_back(pattern, rules);
    }

    bool Selects(const std::string& name) {
        bool chosen = patterns_.empty();
        // The loop goes on after a match, because each pattern that selects the name must be
        // marked. If two patterns both select a.txt and the loop stopped at the first, the second
        // could be reported as matching nothing.
        for (std::size_t i = 0; i < wanted_.size(); ++i) {
            if (wanted_[i].Selects(name)) {
                matched_[i] = true;
                chosen = true;
            }
        }
        // Excludes are applied after the marking, so a pattern whose matches are all excluded
        // still counts as matched.
        return chosen && !AnySelects(unwanted_, name);
    }

    // Meaningful only once every name has gone through Selects; before that, a pattern may still
    // find its entry.
    void ReportUnmatched(ExitStatus* status) const {
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if (!matched_[i]) {
                ReportError(NoMatchText(patterns_[i]));
                status->Raise(EXIT_NO_MATCH);
            }
        }
    }

  private:
    const std::vector<std::string>& patterns_;
    std::vector<bool> matched_;
    std::vector<NamePattern> wanted_;
    std::vector<NamePattern> unwanted_;
};

// The charset pointer borrows the buffer of settings.charset, so the settings must stay alive and
// unchanged while the options are in use. An empty charset becomes null, which leaves the choice
// to the library.
qm_options LibraryOptions(const ArchiveSettings& settings) {
    qm_options options;
    qm_options_init(&options);
    options.charset = settings.charset.empty() ? nullptr : settings.charset.c_str();
    options.cache_bytes = settings.cacheBytes;
    options.threads = settings.threads;
    options.check_report = CollectReport;
    return options;
}

void SayCharset(const char* charset, const char* how) {
    ReportError(std::string("names read as ") + charset + ", chosen by " + how +
                " (--charset chooses another)");
}

// The user pointer is the address of the archive's streamFd, so the OpenedArchive must stay where
// it is while its stream can still be read.
int64_t ReadFromStream(void* user, void* buffer, size_t length) {
    return ReadStream(*static_cast<int*>(user), buffer, length);
}

}  // namespace

void SendReaderReportsTo(ReportFunction report, void* context) {
    // The context is stored before the function, and CollectReport loads them the other way round,
    // so a thread that sees the new function also finds its context. Reversed, a first report
    // could reach the function with a null context.
    redirectedContext = context;
    redirectedReport = report;
}

void ShowReaderReports(bool verbose, bool) {
    std::vector<std::string> shown;
    {
        const std::lock_guard<std::mutex> hold(reportsLock);
        // The swap empties the list even when nothing will be printed, and lets the printing run
        // without holding the lock.
        shown.swap(reports);
    }
    if (shown.empty() || !verbose) return;
    std::fflush(stdout);
    for (const std::string& report : shown)
        PrintText(stderr, "quill: %s\n", report.c_str());
}

void ReportError(const std::string& text) {
    // Flushing first keeps earlier output ahead of the message when both streams go to the same
    // place.
    std::fflush(stdout);
    PrintText(stderr, "quill: %s\n", text.c_str());
}

bool OpenArchive(const std::string& path, const ArchiveSettings& settings, OpenedArchive* archive,
                 ExitStatus* status, const std::string& doing) {
    const qm_options options = LibraryOptions(settings);
    const std::size_t reportsBefore = ReportsSoFar();
    qm_archive* handle = nullptr;
    const int result = qm_open(&handle, path.c_str(), &options);
    // The handle gets its owner before the result is looked at, so the early returns below need no
    // close of their own.
    archive->handle.reset(handle);
    const std::string reason = qm_open_error_text();
    switch (result) {
        case QM_OK:
        // A partly read archive leaves the switch like a whole one; its warning follows once the
        // items are there to be counted.
        case QM_WARN_PARTIAL:
            break;
        case QM_ERR_CHARSET:
            ReportError("unknown charset '" + settings.charset + "'");
            status->Raise(EXIT_USAGE);
            return false;
        case QM_ERR_OPEN:
            ReportError(path + ": can't open archive file" + (reason.empty() ? "" : ": " + reason));
            ForgetReportsSince(reportsBefore);
            status->Raise(EXIT_NO_ARCHIVE);
            return false;
        case QM_ERR_NOT_ALZ:
            ReportError(path + ": not an ALZ archive" + (reason.empty() ? "" : "; " + reason));
            ForgetReportsSince(reportsBefore);
            status->Raise(EXIT_NO_ARCHIVE);
            return false;
        case QM_ERR_DAMAGED: {
            PartialArchive found;
            qm_archive_info info{};
            const char* damage = "";
            // The details of a failed open are asked for without a handle. When there are none,
            // only the library's reason is shown and archive->incomplete stays untouched.
            if (qm_open_error_status(&info, &damage) == QM_OK) {
                found = {info.volume_count, info.data_ended_early != 0, info.missing_volume,
                         damage};
                archive->incomplete = IncompleteArchiveText(found, 0);
                ReportError(path + ": " + archive->incomplete + "; no entry could be read");
            } else {
                ReportError(path + ": " + reason);
            }
            status->Raise(EXIT_DAMAGED);
            return false;
        }
        default:
            ReportError(path + ": " + qm_error_text(result));
            status->Raise(EXIT_DAMAGED);
            return false;
    }
    qm_archive_info info{};
    qm_archive_status(handle, &info);
    if (settings.sayCharset && settings.charset.empty()) SayCharset(info.charset, "their bytes");
    const std::size_t count = qm_entry_count(handle);
    archive->items.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        qm_entry entry{};
        qm_entry_info(handle, index, &entry);
        archive->items.push_back(MakeItem(index, entry));
    }
    if (result == QM_OK) return true;
    const PartialArchive found{info.volume_count, info.data_ended_early != 0, info.missing_volume,
                               qm_last_error_text(handle)};
    archive->incomplete = IncompleteArchiveText(found, archive->items.size());
    ReportError(path + ": " + WorkingOnPartText(found, archive->items.size(), doing));
    // An archive opened in part still returns true, so the command works on what was read, with
    // the warning status already raised.
    status->Raise(EXIT_WARNING);
    return true;
}

std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status,
                                      const std::vector<std::string>& excludes,
                                      const NameRulesOfSelection& rules) {
    std::vector<ArchiveItem*> selected;
    EntrySelection selection(patterns, excludes, rules);
    for (ArchiveItem& item : archive->items) {
        // The result points into archive->items, so that vector must not grow or be replaced while
        // the selection is in use.
        if (selection.Selects(std::string(item.name))) selected.push_back(&item);
    }
    selection.ReportUnmatched(status);
    return selected;
}

bool OpenStreamedArchive(const std::string& path, const ArchiveSettings& settings,
                         OpenedArchive* archive, ExitStatus* status) {
    archive->label = path == "-" ? "standard input" : path;
    // Only noted here; ForEachStreamed names the charset after the names have come through.
    archive->sayCharset = settings.sayCharset && settings.charset.empty();
    std::string error;
    if (!OpenStream(path, &archive->streamFd, &error)) {
        ReportError(archive->label + ": can't open archive file: " + error);
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    const qm_options options = LibraryOptions(settings);
    qm_stream* stream = nullptr;
    const int result = qm_stream_open(&stream, ReadFromStream, &archive->streamFd, &options);
    archive->stream.reset(stream);
    if (result == QM_OK) return true;
    ReportError(result == QM_ERR_CHARSET ? "unknown charset '" + settings.charset + "'"
                                         : archive->label + ": " + qm_error_text(result));
    status->Raise(result == QM_ERR_CHARSET ? EXIT_USAGE : EXIT_DAMAGED);
    return false;
}

std::string ForEachStreamed(OpenedArchive* archive, const std::vector<std::string>& patterns,
                            ExitStatus* status, const std::vector<std::string>& excludes,
                            const NameRulesOfSelection& rules,
                            const std::function<bool(ArchiveItem* item, std::size_t index)>& each) {
    qm_stream* stream = archive->stream.get();
    EntrySelection selection(patterns, excludes, rules);
    std::size_t read = 0;
    std::size_t handed = 0;
    qm_entry entry{};
    int result;
    while ((result = qm_stream_next(stream, &entry)) == QM_OK) {
        // The item is local to this pass, so `each` must not keep its pointer. Its own index
        // counts every entry read, while the second argument counts those handed over: if the
        // second of three is not selected, the items 0 and 2 arrive with 0 and 1.
        ArchiveItem item = MakeItem(read++, entry);
        if (!selection.Selects(std::string(item.name))) continue;
        // Stopping early skips all the closing reports, since a pattern unmatched so far might
        // have matched a later entry.
        if (!each(&item, handed++)) return "";
    }
    // An empty archive that ends properly gives QM_END and does not count as nothing read.
    archive->nothingRead = read == 0 && result != QM_END;
    qm_archive_info info{};
    qm_stream_status(stream, &info);
    if (archive->sayCharset) SayCharset(info.charset, "the names as they came");
    selection.ReportUnmatched(status);
    const std::string& label = archive->label;
    const PartialArchive found{1, info.data_ended_early != 0, "",
                               qm_stream_last_error_text(stream)};
    std::string incomplete;
    switch (result) {
        case QM_END:
            return "";
        case QM_ERR_NOT_ALZ:
            ReportError(label + ": not an ALZ archive");
            status->Raise(EXIT_NO_ARCHIVE);
            // The text is empty here too, so it alone does not tell this case from a whole
            // archive; the raised status does.
            return "";
        case QM_ERR_READ:
            incomplete = std::string("the archive could not be read to its end: ") +
                         qm_stream_last_error_text(stream);
            status->Raise(EXIT_DAMAGED);
            break;
        case QM_ERR_DAMAGED:
        case QM_WARN_PARTIAL:
            incomplete = found.dataEndedEarly ? StreamEndedEarlyText(read)
                                              : IncompleteArchiveText(found, read);
            // Data that merely ended early raises a warning even under QM_ERR_DAMAGED; damage of
            // another kind raises EXIT_DAMAGED.
            status->Raise(result == QM_ERR_DAMAGED && !found.dataEndedEarly ? EXIT_DAMAGED
                                                                            : EXIT_WARNING);
            break;
        default:
            incomplete = qm_error_text(result);
            status->Raise(EXIT_DAMAGED);
            break;
    }
    ReportError(label + ": " + incomplete + (read == 0 ? "; no entry could be read" : ""));
    return incomplete;
}
