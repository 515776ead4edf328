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
//
// Windows reads more into a name than POSIX does: "CON" or "nul.txt" in any folder is a
// device, "a.txt:x" a stream of a.txt, "a. " the file "a", and "\\?\" or "\\server\" prefixes
// and the characters <>"|?* have meanings of their own. Under Windows' rules each such part is
// renamed into a plain file name (a '_' in place of the character, before a device name or in
// place of a trailing dot or space) and reported like a stripped part.
#pragma once

#include <string>
#include <vector>

enum class NameRules {
    POSIX,    // only '/' and the NUL byte mean anything
    WINDOWS,  // devices, streams, reserved characters, trailing dots and spaces
};

#ifdef _WIN32
constexpr NameRules HOST_NAME_RULES = NameRules::WINDOWS;
#else
constexpr NameRules HOST_NAME_RULES = NameRules::POSIX;
#endif

struct CleanPath {
    std::vector<std::string> components;  // never empty for a usable path; no "", ".", ".."
    bool directory = false;               // the name ended in a separator
    // What was dropped, for the report: each is set when its kind was seen.
    bool strippedRoot = false;
    bool strippedDrive = false;
    bool strippedParent = false;
    // What was renamed under Windows' rules, likewise.
    bool renamedDevice = false;
    bool renamedCharacter = false;  // <>:"|?* '\' or a control character
    bool renamedTrailing = false;   // a trailing dot or space

    bool Stripped() const { return strippedRoot || strippedDrive || strippedParent; }
    bool Renamed() const { return renamedDevice || renamedCharacter || renamedTrailing; }
};

// junkPaths keeps only the last component (-j).
CleanPath CleanEntryPath(const std::string& name, bool junkPaths,
                         NameRules rules = HOST_NAME_RULES);
// The same into *path, whose room for components is kept: for a caller that cleans many names.
void CleanEntryPath(const std::string& name, bool junkPaths, NameRules rules, CleanPath* path);

// "absolute path, drive letter, '..'": the kinds that were stripped, for a message.
std::string DescribeStripped(const CleanPath& path);

// "stripped absolute path; renamed device name": everything that changed, for a message.
std::string DescribeChanges(const CleanPath& path);

// The components joined by '/'.
std::string JoinPath(const std::vector<std::string>& components);

// The form of a path under which the file system finds it: Windows folds the case of letters,
// so "A.txt" and "a.txt" are one file there. On Windows itself every letter the file system
// folds; elsewhere (Windows' rules in tests) ASCII letters only.
std::string PathKey(const std::string& path, NameRules rules = HOST_NAME_RULES);
