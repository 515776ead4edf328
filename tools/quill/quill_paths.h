// Turns an entry name into a path that stays inside the extraction folder. Archives come from
// anyone, and a name like "../../.bashrc" or "C:\Windows\x" must not reach outside: absolute
// roots, drive letters and ".." parts are dropped (not resolved, so "a/../../x" becomes "a/x"
// and can never climb). Names arrive here converted, with Windows backslashes already turned
// into '/' (NameConverter), so '/' is the only separator and an escape like \xFF stays whole.
//
// Stripping rather than refusing is deliberate, and differs from morvane-host: quill is the
// user's own unpacker, and an archive written on Windows with a stray "..\" or "C:\" in its
// names still holds files the user wants. Every stripped name is reported and the run ends
// with the warning exit code, so nothing is hidden; morvane-host stands in for the host in
// tests and refuses such names instead (see host_safe_path.h).
#pragma once

#include <string>
#include <vector>

struct CleanPath {
    std::vector<std::string> components;  // never empty for a usable path; no "", ".", ".."
    bool directory = false;               // the name ended in a separator
    // What was dropped, for the report: each is set when its kind was seen.
    bool strippedRoot = false;
    bool strippedDrive = false;
    bool strippedParent = false;

    bool Stripped() const { return strippedRoot || strippedDrive || strippedParent; }
};

// junkPaths keeps only the last component (-j).
CleanPath CleanEntryPath(const std::string& name, bool junkPaths);

// "absolute path, drive letter, '..'": the kinds that were stripped, for a message.
std::string DescribeStripped(const CleanPath& path);

// The components joined by '/'.
std::string JoinPath(const std::vector<std::string>& components);
