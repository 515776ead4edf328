// Where an entry lands: its name made into a path that stays inside the target folder, through
// the library's cleaning (qm_clean_path), which x and the mount share. Absolute roots, drive
// letters and ".." parts are dropped rather than resolved, and under Windows' rules devices,
// streams, reserved characters and trailing dots become plain names; every change is reported
// and the run ends with the warning exit code, so nothing is hidden. Stripping rather than
// refusing is deliberate, and differs from morvane-host: quill is the user's own unpacker, and
// an archive written on Windows with a stray "..\" or "C:\" in its names still holds files the
// user wants.
#pragma once

#include <string>
#include <vector>

enum class NameRules {
    POSIX,    // only '/' and the NUL byte mean anything
    WINDOWS,  // devices, streams, reserved characters, trailing dots and spaces
};

// The rules of the system quill runs on (system/quill_paths_*.cpp).
extern const NameRules HOST_NAME_RULES;

struct CleanPath {
    std::string joined;                   // the cleaned path, '/' between the components
    std::vector<std::string> components;  // never empty for a usable path; no "", ".", ".."
    bool directory = false;               // the name ended in a separator
    unsigned changes = 0;                 // QM_PATH_STRIPPED_* and QM_PATH_RENAMED_* bits

    bool Stripped() const;
    bool Renamed() const;
};

// x -s: whether the cleaned paths all lie in one folder at the top (that folder's own entry
// included), so that the archive already brings the folder of its own that -s asks for.
bool InOneTopFolder(const std::vector<CleanPath>& paths);

// The folder x -s makes for an archive: its file name without the folder and the extension
// ("set" for "backups/set.alz"); a name without an extension gets ".d", so that the folder
// does not take the archive's own name.
std::string OwnFolderName(const std::string& archive);

// junkPaths keeps only the last component (-j).
CleanPath CleanEntryPath(const char* name, bool junkPaths, NameRules rules = HOST_NAME_RULES);
// The same into *path, whose room is kept: for a caller that cleans many names.
void CleanEntryPath(const char* name, bool junkPaths, NameRules rules, CleanPath* path);
// Only path->joined, directory and changes, with components left empty: for the mount, which
// cleans every name of the archive before it serves and walks the joined path's parts in
// place, where copying each part out again was much of what its start-up cost.
void CleanEntryPathJoined(const char* name, NameRules rules, CleanPath* path);

// "absolute path, drive letter, '..'": the kinds that were stripped, for a message.
std::string DescribeStripped(const CleanPath& path);

// "stripped absolute path; renamed device name": everything that changed, for a message.
std::string DescribeChanges(const CleanPath& path);

// The form of a path under which the file system finds it: Windows folds the case of letters,
// so "A.txt" and "a.txt" are one file there. On Windows itself every letter the file system
// folds; elsewhere (Windows' rules in tests) ASCII letters only.
std::string PathKey(const std::string& path, NameRules rules = HOST_NAME_RULES);
