#include "quill_archive.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "quill_listing.h"
#include "quill_messages.h"
#include "quill_text.h"
#include "quill_wildcard.h"

namespace {

// Reports in the order they came, as CheckReportText words them.
std::mutex reportsLock;
std::vector<std::string> reports;  // guarded by reportsLock

using ReportFunction = void (*)(void* context, const char* sourceName, int line);
std::atomic<ReportFunction> redirectedReport{nullptr};
std::atomic<void*> redirectedContext{nullptr};

void CollectReport(void*, const char* sourceName, int line) {
    if (const ReportFunction report = redirectedReport.load()) {
        report(redirectedContext.load(), sourceName, line);
        return;
    }
    std::string text = CheckReportText(sourceName, line);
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

void SendReaderReportsTo(ReportFunction report, void* context) {
    redirectedContext = context;
    redirectedReport = report;
}

void ShowReaderReports(bool verbose, bool) {
    std::vector<std::string> shown;
    {
        const std::lock_guard<std::mutex> hold(reportsLock);
        shown.swap(reports);
    }
    if (shown.empty() || !verbose) return;
    std::fflush(stdout);
    for (const std::string& report : shown)
        PrintText(stderr, "quill: %s\n", report.c_str());
}

void ReportError(const std::string& text) {
    std::fflush(stdout);
    PrintText(stderr, "quill: %s\n", text.c_str());
}

bool OpenArchive(const std::string& path, const ArchiveSettings& settings, OpenedArchive* archive,
                 ExitStatus* status, const std::string& doing) {
    qm_options options;
    qm_options_init(&options);
    options.charset = settings.charset.c_str();
    options.cache_bytes = settings.cacheBytes;
    options.threads = settings.threads;
    options.check_report = CollectReport;
    const std::size_t reportsBefore = ReportsSoFar();
    qm_archive* handle = nullptr;
    const int result = qm_open(&handle, path.c_str(), &options);
    archive->handle.reset(handle);
    const std::string reason = qm_open_error_text();
    switch (result) {
        case QM_OK:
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
    const std::size_t count = qm_entry_count(handle);
    archive->items.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        ArchiveItem item{index, "", false, {}};
        qm_entry_info(handle, index, &item.entry);
        item.name = std::string_view(item.entry.name);
        // A folder by its attribute, as the plugin sees it; a name ending in a separator makes
        // one only of an entry without data, as some writers leave folders. An entry with data
        // is a file whatever its name says: its data is tested and written, never skipped.
        item.directory = item.entry.is_directory != 0 ||
                         (!item.name.empty() && item.name.back() == '/' &&
                          item.entry.compressed_size == 0 && item.entry.size == 0);
        archive->items.push_back(std::move(item));
    }
    if (result == QM_OK) return true;
    qm_archive_info info{};
    qm_archive_status(handle, &info);
    const PartialArchive found{info.volume_count, info.data_ended_early != 0, info.missing_volume,
                               qm_last_error_text(handle)};
    archive->incomplete = IncompleteArchiveText(found, archive->items.size());
    ReportError(path + ": " + WorkingOnPartText(found, archive->items.size(), doing));
    status->Raise(EXIT_WARNING);
    return true;
}

std::vector<ArchiveItem*> SelectItems(OpenedArchive* archive,
                                      const std::vector<std::string>& patterns, ExitStatus* status,
                                      const std::vector<std::string>& excludes,
                                      const NameRulesOfSelection& rules) {
    std::vector<ArchiveItem*> selected;
    std::vector<bool> matched(patterns.size(), false);
    std::vector<NamePattern> wanted;
    for (const std::string& pattern : patterns)
        wanted.emplace_back(pattern, rules);
    std::vector<NamePattern> unwanted;
    for (const std::string& pattern : excludes)
        unwanted.emplace_back(pattern, rules);
    for (ArchiveItem& item : archive->items) {
        bool chosen = patterns.empty();
        const std::string name(item.name);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i].Selects(name)) {
                matched[i] = true;
                chosen = true;
            }
        }
        if (chosen && !AnySelects(unwanted, name)) selected.push_back(&item);
    }
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!matched[i]) {
            ReportError(NoMatchText(patterns[i]));
            status->Raise(EXIT_NO_MATCH);
        }
    }
    return selected;
}
