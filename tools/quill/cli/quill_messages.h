// What quill tells people about an archive that is not whole, and about the reader's own
// checks, in words about the archive rather than about the reader's code. A damaged or
// incomplete archive is described once, with what still works; the checks the reader makes
// on its way are shown only with -v, since a failed one is also an ordinary failure that has
// its own message.
#pragma once

#include <cstddef>
#include <string>

// What opening found about an archive that opened only in part, from the library
// (qm_archive_status, or qm_open_error_status when no entry could be read).
struct PartialArchive {
    unsigned volumeCount = 0;
    bool dataEndedEarly = false;
    std::string missingVolume;  // the first later volume looked for and not found, or ""
    std::string reason;         // the reader's words for the damage ("corrupted file")
};

// "the check of the archive's volumes failed (torvex_volumes.cpp, line 219)" for a report
// from the reader's check hook.
std::string CheckReportText(const char* sourceName, int line);

// Why the archive opened only in part: "volume set.a01 is missing", "the archive ends early,
// cut short or missing its next volume set.a00", "the archive is damaged after its first 3
// entries (corrupted file)".
std::string IncompleteArchiveText(const PartialArchive& archive, std::size_t entriesRead);

// Why a stream ended before its archive did, which is all a stream can tell of a split set:
// "the archive ends early after its first 3 entries: ..., which can't be read as a stream;
// give quill ..." with what to do instead.
std::string StreamEndedEarlyText(std::size_t entriesRead);

// The whole message for a command that goes on with the entries that were read: the reason,
// then ": listing the 3 entries before it", `doing` being the command's word.
std::string WorkingOnPartText(const PartialArchive& archive, std::size_t entriesRead,
                              const std::string& doing);

// The last line of x, as t has one: "Extracted 5 files of a.alz into out." or, when not all
// made it, "Extracted 3 of 5 files of a.alz into out; 1 failed, 1 not overwritten."
std::string ExtractSummary(std::size_t files, std::size_t extracted, std::size_t kept,
                           const std::string& archive, const std::string& directory);

// Whether a word ends in ".alz", in any case.
bool LooksLikeArchiveName(const std::string& word);

// "b.alz: no entry matches", with a word on one archive per call when the NAME looks like one.
std::string NoMatchText(const std::string& pattern);
