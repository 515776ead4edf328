#include "quill_archive.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "quill_listing.h"
#include "quill_names.h"

namespace {

constexpr std::uint8_t DIRECTORY_ATTRIBUTE = 0x10;
const std::uint8_t ARCHIVE_SIGNATURE[4] = {'A', 'L', 'Z', 0x01};

// The walk accepts any records in any order, so a file with no entries may still be some
// other kind of file; the archive signature at the start tells.
bool StartsLikeAnArchive(CTorvex* reader) {
    std::uint8_t start[4] = {};
    reader->Seek(0);
    return reader->Read(start, sizeof start, nullptr) != 0 &&
           std::memcmp(start, ARCHIVE_SIGNATURE, sizeof start) == 0;
}

}  // namespace

ReaderReportsAside::ReaderReportsAside(int to) {
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    if (savedStdout_ >= 0) dup2(to, STDOUT_FILENO);
}

ReaderReportsAside::~ReaderReportsAside() {
    if (savedStdout_ < 0) return;
    std::fflush(stdout);
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
}

void ReportError(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "quill: %s\n", text.c_str());
}

bool OpenArchive(const std::string& path, const NameConverter& names, OpenedArchive* archive,
                 ExitStatus* status) {
    archive->reader = std::make_unique<CTorvex>();
    CTorvex& reader = *archive->reader;
    bool complete;
    {
        const ReaderReportsAside guard;
        complete = reader.Open(path.c_str()) != 0;
    }
    const std::int32_t error = reader.lastError;
    for (EntryRecord& record : reader.entries) {
        ArchiveItem item{&record, names.Convert(record.name != nullptr ? record.name : ""), false};
        item.directory = (record.attributes & DIRECTORY_ATTRIBUTE) != 0 ||
                         (!item.name.empty() && item.name.back() == '/');
        archive->items.push_back(std::move(item));
    }
    if (error == ERR_CANT_OPEN_ARCHIVE && !complete) {
        ReportError(path + ": can't open archive file");
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    if (archive->items.empty() && !StartsLikeAnArchive(&reader)) {
        ReportError(path + ": not an ALZ archive");
        status->Raise(EXIT_NO_ARCHIVE);
        return false;
    }
    if (complete) return true;
    if (archive->items.empty()) {
        ReportError(path + ": damaged archive (" + ReaderErrorMessage(error) + ")");
        status->Raise(EXIT_DAMAGED);
        return false;
    }
    ReportError(path + ": damaged archive (" + ReaderErrorMessage(error) + "); working on the " +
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
            if (fnmatch(patterns[i].c_str(), item.name.c_str(), 0) == 0) {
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
