#include "quill_paths.h"

#include <initializer_list>
#include <utility>

#include "quill_paths_system.h"
#include "quillmark.h"

namespace {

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

void CleanEntryPath(const std::string& name, bool junkPaths, NameRules rules, CleanPath* path) {
    const unsigned flags = (rules == NameRules::WINDOWS ? QM_PATH_WINDOWS : QM_PATH_POSIX) |
                           (junkPaths ? QM_PATH_JUNK_FOLDERS : 0u);
    thread_local std::string cleaned;
    unsigned changes = 0;
    std::int64_t length =
        qm_clean_path(name.c_str(), flags, &cleaned[0], cleaned.size() + 1, &changes);
    if (length >= 0 && static_cast<std::uint64_t>(length) > cleaned.size()) {
        cleaned.resize(static_cast<std::size_t>(length));
        length = qm_clean_path(name.c_str(), flags, &cleaned[0], cleaned.size() + 1, &changes);
    }
    path->components.clear();
    path->directory = (changes & QM_PATH_DIRECTORY) != 0;
    path->changes = changes & (STRIPPED | RENAMED);
    if (length <= 0) return;
    const std::size_t end = static_cast<std::size_t>(length);
    std::size_t start = 0;
    while (start <= end) {
        std::size_t slash = cleaned.find('/', start);
        if (slash == std::string::npos || slash > end) slash = end;
        path->components.emplace_back(cleaned, start, slash - start);
        start = slash + 1;
    }
}

CleanPath CleanEntryPath(const std::string& name, bool junkPaths, NameRules rules) {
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

std::string JoinPath(const std::vector<std::string>& components) {
    std::string joined;
    for (const std::string& component : components) {
        if (!joined.empty()) joined += '/';
        joined += component;
    }
    return joined;
}

std::string PathKey(const std::string& path, NameRules rules) {
    if (rules == NameRules::POSIX) return path;
    std::string key = path;
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return SystemFoldedKey(path, key);
}
