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
#include <string_view>
#include <vector>

enum class NameRules {
    POSIX,    // only '/' and the NUL byte mean anything
    WINDOWS,  // devices, streams, reserved characters, trailing dots and spaces
};

// Not CleanPath: that is quill's own record of the same, and quill.exe links this library in,
// where two classes of one name would be one class to the linker.
struct CleanedPath {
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
};

// junkPaths keeps only the last component (-j).
CleanedPath CleanEntryPath(std::string_view name, bool junkPaths, NameRules rules);
// The same into *path, whose room for components is kept: for a caller that cleans many names.
void CleanEntryPath(std::string_view name, bool junkPaths, NameRules rules, CleanedPath* path);
// The same with each kept part handed to part(context, view) as it is made, in order, instead
// of kept in path->components (left as it was): for a caller that joins the parts itself. A
// mount cleans every name of the archive up front, and a record of strings built for each one
// and thrown away was a good part of that. The view lasts until the next call of `part`.
void CleanEntryParts(std::string_view name, NameRules rules, CleanedPath* path,
                     void (*part)(void* context, std::string_view part), void* context);
