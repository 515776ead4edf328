/*
 * Builds the sentences quill shows about damaged, split or cut-short archives, about extraction
 * results and about names that match nothing. The functions only return text, without printing or
 * keeping state, so the caller decides where it goes. WorkingOnPartText extends
 * IncompleteArchiveText, and both must read a PartialArchive alike, or the reason and the words
 * about the remaining entries would contradict each other.
 */
#include "quill_messages.h"

#include <algorithm>
#include <cstring>

#include "quill_listing.h"

namespace {

// What each part of the reader checks, by its file; a file not listed here is still named.
const char* WhatIsChecked(const char* sourceName) {
    struct Part {
        const char* file;
        const char* what;
    };
    static const Part PARTS[] = {
        {"torvex_volumes.cpp", "the archive's volumes"},
        {"torvex_archive.cpp", "the archive's records"},
        {"torvex_extract.cpp", "an entry's data"},
        {"torvex_decrypt.cpp", "an encrypted entry"},
        {"dlz_reader.cpp", "a block-sorting entry"},
    };
    // The comparison is exact, so sourceName must be the bare file name; with a folder in front it
    // falls through to the general words.
    for (const Part& part : PARTS) {
        if (std::strcmp(sourceName, part.file) == 0) return part.what;
    }
    return "the archive";
}

}  // namespace

std::string CheckReportText(const char* sourceName, int line) {
    return std::string("the check of ") + WhatIsChecked(sourceName) + " failed (" + sourceName +
           ", line " + std::to_string(line) + ")";
}

std::string IncompleteArchiveText(const PartialArchive& archive, std::size_t entriesRead) {
    const std::string& missing = archive.missingVolume;
    if (archive.dataEndedEarly && !missing.empty()) {
        // More than one volume proves that the set is split, so the missing one can be named
        // outright. With a single volume, a file cut short and a set without its second volume
        // look the same, and the message offers both.
        if (archive.volumeCount > 1) return "volume " + missing + " is missing";
        return "the archive ends early, cut short or missing its next volume " + missing;
    }
    const std::string& reason = archive.reason;
    if (entriesRead == 0) return "the archive is damaged (" + reason + ")";
    return "the archive is damaged after its first " + CountOf(entriesRead, "entry", "entries") +
           " (" + reason + ")";
}

std::string StreamEndedEarlyText(std::size_t entriesRead) {
    const std::string where = entriesRead == 0
                                  ? " before its first entry"
                                  : " after its first " + CountOf(entriesRead, "entry", "entries");
    return "the archive ends early" + where +
           ": the stream was cut short, or it is the first volume of a split set, which can't "
           "be read as a stream; give quill the first volume's file name (NAME.alz), with "
           "NAME.a00 and the other volumes beside it";
}

std::string WorkingOnPartText(const PartialArchive& archive, std::size_t entriesRead,
                              const std::string& doing) {
    const bool ended = archive.dataEndedEarly && !archive.missingVolume.empty();
    const std::string entries =
        entriesRead == 1 ? "the entry" : "the " + CountOf(entriesRead, "entry", "entries");
    // With 3 entries read, two volumes and the third missing this ends in "the 3 entries before
    // it"; a single volume that ends early gives "before the end", and other damage gives "those
    // 3".
    return IncompleteArchiveText(archive, entriesRead) + ": " + doing + " " +
           (ended ? entries + (archive.volumeCount > 1 ? " before it" : " before the end")
                  : (entriesRead == 1 ? "that entry" : "those " + std::to_string(entriesRead)));
}

std::string ExtractSummary(std::size_t files, std::size_t extracted, std::size_t kept,
                           const std::string& archive, const std::string& directory) {
    const std::string where = " of " + archive + " into " + directory;
    if (extracted == files) return "Extracted " + CountOf(files, "file", "files") + where + ".";
    // The counts are unsigned, and min keeps the subtraction from wrapping when kept is too large.
    // For 5 files, 3 extracted and 1 kept: 5 - 3 - min(1, 2) = 1 failed.
    const std::size_t failed = files - extracted - std::min(kept, files - extracted);
    std::string text = "Extracted " + std::to_string(extracted) + " of " +
                       CountOf(files, "file", "files") + where + ";";
    if (failed > 0) text += " " + std::to_string(failed) + " failed" + (kept > 0 ? "," : "");
    if (kept > 0) text += " " + std::to_string(kept) + " not overwritten";
    return text + ".";
}

bool LooksLikeArchiveName(const std::string& word) {
    if (word.size() < 4) return false;
    std::string end = word.substr(word.size() - 4);
    // Setting bit 0x20 turns an ASCII capital into its small letter and leaves the dot as it is,
    // so ".ALZ" compares equal to ".alz" in any locale.
    for (char& c : end)
        c = static_cast<char>(c | 0x20);
    return end == ".alz";
}

std::string NoMatchText(const std::string& pattern) {
    std::string text = pattern + ": no entry matches";
    // A shell that expands *.alz passes the second archive as a NAME, and the added words explain
    // why it matched nothing.
    if (LooksLikeArchiveName(pattern)) {
        text += "; quill works on one archive per call, and the words after it are names in it";
    }
    return text;
}
