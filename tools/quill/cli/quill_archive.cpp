#include "quill_archive.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_names.h"
#include "platform_file.h"
#include "platform_file_lookup.h"
#include "quill_listing.h"
#include "quill_text.h"
#include "quill_wildcard.h"

namespace {

// The walk accepts any records in any order, so a file with no entries may still be some
// other kind of file; the archive signature at the start tells.
bool StartsLikeAnArchive(CTorvex* reader) {
    std::uint8_t start[4] = {};
    reader->Seek(0);
    return reader->Read(start, sizeof start, nullptr) != 0 &&
           std::memcmp(start, ALZ_SIGNATURE, sizeof start) == 0;
}

// What went wrong with a set whose data ended early: the file that ended the set is the first
// suspect. A single file may simply be cut short, or be the first volume of a set.
std::string DamageText(const CTorvex& reader) {
    std::string text =
        "damaged archive (" + std::string(ReaderErrorMessage(reader.lastError)) + ")";
    if (!reader.DataEndedEarly() || reader.MissingVolume().empty()) return text;
    if (reader.volumeCount > 1) {
        return text + ": the data ends early; volume '" + reader.MissingVolume() + "' is missing";
    }
    return text + ": the data ends early; the file is cut short, or its next volume '" +
           reader.MissingVolume() + "' is missing";
}

// "set.a00" is a later volume of a set that starts with "set.alz"; a first volume of the
// same folder and name, found whatever its case, is what the user meant to open.
std::string FirstVolumeOf(const std::string& path) {
    const std::size_t n = path.size();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char letter = n >= 3 ? static_cast<char>(path[n - 3] | 0x20) : '\0';
    if (n < 4 || path[n - 4] != '.' || letter < 'a' || letter > 'j' || !digit(path[n - 2]) ||
        !digit(path[n - 1])) {
        return "";
    }
    std::string first = path.substr(0, n - 3) + "alz";
    std::string variant;
    if (PlatformFindIgnoringCase(first.c_str(), &variant)) first = variant;
    const PlatformHandle handle = PlatformOpenRead(first.c_str());
    if (handle == PLATFORM_NO_HANDLE) return "";
    PlatformClose(handle);
    return first;
}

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
            if (MatchesName(patterns[i], item.name)) {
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
