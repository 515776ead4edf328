/*
 * Turns an entry's raw name into a cleaned path, and words what cleaning changed. CleanInto has
 * qm_clean_path write the joined path and records the change bits; CleanEntryPath then splits that
 * path into components, while CleanEntryPathJoined leaves them empty. The describing functions
 * read just the recorded bits. PathKey gives the form in which two names are compared, and
 * InOneTopFolder relies on it.
 */
#include "quill_paths.h"

#include <initializer_list>
#include <utility>

#include "quill_paths_system.h"
#include "quillmark.h"

namespace {

// CleanInto keeps only the bits in these two masks, so a change missing from both is never
// reported.
constexpr unsigned STRIPPED =
    QM_PATH_STRIPPED_ROOT | QM_PATH_STRIPPED_DRIVE | QM_PATH_STRIPPED_PARENT;
constexpr unsigned RENAMED =
    QM_PATH_RENAMED_DEVICE | QM_PATH_RENAMED_CHARACTER | QM_PATH_RENAMED_TRAILING;

std::string Kinds(unsigned changes, std::initializer_list<std::pair<unsigned, const char*>> kinds) {
    std::string text;
    for (const auto& [bit, name] : kinds) {
        if ((changes & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

bool CleanPath::Stripped() const {
    return (changes & STRIPPED) != 0;
}

bool CleanPath::Renamed() const {
    return (changes & RENAMED) != 0;
}

namespace {

void CleanInto(const char* name, unsigned flags, CleanPath* path) {
    std::string& cleaned = path->joined;
    // A reused CleanPath offers its whole old buffer, which often spares the second call. The size
    // + 1 passed below counts the string's own terminator.
    cleaned.resize(cleaned.capacity());
    unsigned changes = 0;
    std::int64_t length = qm_clean_path(name, flags, &cleaned[0], cleaned.size() + 1, &changes);
    // A length above the size means the path did not fit: with room for 15 characters and a result
    // of 40, the string grows to 40 and the call is repeated.
    if (length >= 0 && static_cast<std::uint64_t>(length) > cleaned.size()) {
        cleaned.resize(static_cast<std::size_t>(length));
        length = qm_clean_path(name, flags, &cleaned[0], cleaned.size() + 1, &changes);
    }
    // A failure or an empty result both end as an empty path, which leaves no components.
    cleaned.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    path->components.clear();
    path->directory = (changes & QM_PATH_DIRECTORY) != 0;
    path->changes = changes & (STRIPPED | RENAMED);
}

}  // namespace

void CleanEntryPathJoined(const char* name, NameRules rules, CleanPath* path) {
    CleanInto(name, rules == NameRules::WINDOWS ? QM_PATH_WINDOWS : QM_PATH_POSIX, path);
}

void CleanEntryPath(const char* name, bool junkPaths, NameRules rules, CleanPath* path) {
    CleanInto(name,
              (rules == NameRules::WINDOWS ? QM_PATH_WINDOWS : QM_PATH_POSIX) |
                  (junkPaths ? QM_PATH_JUNK_FOLDERS : 0u),
              path);
    const std::string& cleaned = path->joined;
    // Without this return an empty path would yield one empty component, and callers testing
    // components.empty() would miss it.
    if (cleaned.empty()) return;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = cleaned.find('/', start);
        // For "docs/a.txt" this takes 4 characters from 0, then everything from 5, as npos means
        // the rest.
        path->components.emplace_back(cleaned, start,
                                      slash == std::string::npos ? slash : slash - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

CleanPath CleanEntryPath(const char* name, bool junkPaths, NameRules rules) {
    CleanPath path;
    CleanEntryPath(name, junkPaths, rules, &path);
    return path;
}

std::string DescribeStripped(const CleanPath& path) {
    return Kinds(path.changes, {{QM_PATH_STRIPPED_ROOT, "absolute path"},
                                {QM_PATH_STRIPPED_DRIVE, "drive letter"},
                                {QM_PATH_STRIPPED_PARENT, "'..'"}});
}

std::string DescribeChanges(const CleanPath& path) {
    std::string text;
    if (path.Stripped()) text = "stripped " + DescribeStripped(path);
    if (path.Renamed()) {
        if (!text.empty()) text += "; ";
        text += "renamed " +
                Kinds(path.changes, {{QM_PATH_RENAMED_DEVICE, "device name"},
                                     {QM_PATH_RENAMED_CHARACTER, "character Windows reserves"},
                                     {QM_PATH_RENAMED_TRAILING, "trailing dot or space"}});
    }
    return text;
}

std::string PathKey(const std::string& path, NameRules rules) {
    if (rules == NameRules::POSIX) return path;
    std::string key = path;
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return SystemFoldedKey(path, key);
}

// Comparing each top with the one before is enough, since equal keys chain. "docs/a" with "docs/b"
// gives true; adding a file "readme" gives false, and so does an empty list.
bool InOneTopFolder(const std::vector<CleanPath>& paths) {
    const std::string* top = nullptr;
    bool folder = false;
    for (const CleanPath& path : paths) {
        if (path.components.empty()) continue;
        if (top != nullptr && PathKey(path.components[0]) != PathKey(*top)) return false;
        top = &path.components[0];
        // The top is a folder when something lies below it or its own entry is one; a file
        // alone at the top (or beside its namesake) is no folder of its own.
        if (path.components.size() > 1 || path.directory) {
            folder = true;
        } else {
            return false;
        }
    }
    return folder;
}

std::string OwnFolderName(const std::string& archive) {
    // Both separators: a Windows path may use either.
    const std::size_t slash = archive.find_last_of("/\\");
    std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // "backup.zip" gives "backup"; "backup" or ".zip" gains ".d", so the folder's name differs
    // from the archive's.
    if (dot != std::string::npos && dot > 0) return name.substr(0, dot);
    return name + ".d";
}
