/*
 * Turns an entry name from an archive into relative path components, with flags recording what was
 * removed or renamed on the way. Prefixes, drive and root come off the front of the name first;
 * the rest is then cut at each '/', and under Windows' rules each kept part is rewritten before it
 * is handed on. CleanEntryParts does this work through a callback, and both CleanEntryPath forms
 * collect its parts into a vector.
 */
#include "engine_paths.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

bool IsSeparator(char c) {
    return c == '/';
}

bool IsDriveLetter(std::string_view name) {
    // A name shorter than two characters yields '\0', which fails the range test, so name[1] is
    // not read.
    const char c = name.size() >= 2 ? name[0] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(std::string_view text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    }
    return true;
}

// Names Windows opens as devices in every folder, whatever follows a dot.
bool IsDeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    // "con .txt" is cut to "con " at the dot and then to "con", so it still matches.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = Lower(c);
    static const char* const PLAIN[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : PLAIN) {
        if (base == device) return true;
    }
    // A base shorter than three characters fails both comparisons, which keeps substr(3) below
    // within range.
    if (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0) return false;
    const std::string digit = base.substr(3);
    // COM1 to COM9, and the superscript digits ¹ ² ³, which Windows takes for 1 to 3.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// One component under Windows' rules.
void MakeWindowsName(std::string* component, CleanedPath* path) {
    for (char& c : *component) {
        // Without the cast, bytes of 0x80 and up could be negative where char is signed, and UTF-8
        // text would be taken for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("<>:\"|?*\\", c) != nullptr) {
            c = '_';
            path->renamedCharacter = true;
        }
    }
    // Windows drops trailing dots and spaces, so they are replaced from the end back: "a. ."
    // becomes "a___".
    for (std::size_t end = component->size(); end > 0; --end) {
        char& c = (*component)[end - 1];
        if (c != '.' && c != ' ') break;
        c = '_';
        path->renamedTrailing = true;
    }
    if (IsDeviceName(*component)) {
        component->insert(0, "_");
        path->renamedDevice = true;
    }
}

}  // namespace

CleanedPath CleanEntryPath(std::string_view name, bool junkPaths, NameRules rules) {
    CleanedPath path;
    CleanEntryPath(name, junkPaths, rules, &path);
    return path;
}

void CleanEntryPath(std::string_view name, bool junkPaths, NameRules rules, CleanedPath* out) {
    // The vector is taken over to reuse its memory, so `name` must not point into out->components.
    std::vector<std::string> room = std::move(out->components);
    room.clear();
    std::size_t parts = 1;
    for (const char c : name)
        parts += IsSeparator(c) ? 1 : 0;
    room.reserve(parts);
    CleanEntryParts(
        name, rules, out,
        [](void* context, std::string_view part) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(part);
        },
        &room);
    out->components = std::move(room);
    CleanedPath& path = *out;
    if (junkPaths && path.components.size() > 1) {
        path.components.erase(path.components.begin(), path.components.end() - 1);
    }
}

// The view given to `part` may lie in a buffer that the next component overwrites, so the callback
// must copy what it keeps.
void CleanEntryParts(std::string_view name, NameRules rules, CleanedPath* out,
                     void (*part)(void* context, std::string_view part), void* context) {
    std::vector<std::string> kept = std::move(out->components);
    *out = CleanedPath{};
    out->components = std::move(kept);
    CleanedPath& path = *out;
    // A view of what is left of the name: a mount cleans every name of the archive up front,
    // and copying each one first was a good part of that.
    std::string_view rest = name;
    if (rules == NameRules::WINDOWS) {
        // "\\?\C:\x", "\\.\C:\x" and "\\?\UNC\server\share\x": the prefix is a root of its own.
        if (StartsWithIgnoringCase(rest, "//?/") || StartsWithIgnoringCase(rest, "//./")) {
            path.strippedRoot = true;
            rest.remove_prefix(4);
            // "//?/UNC/server/share/x" leaves "server/share/x".
            if (StartsWithIgnoringCase(rest, "unc/")) rest.remove_prefix(4);
        }
    }
    // "C:\x" and the drive-relative "C:x" alike.
    if (IsDriveLetter(rest)) {
        path.strippedDrive = true;
        rest.remove_prefix(2);
    }
    if (!rest.empty() && IsSeparator(rest[0])) path.strippedRoot = true;
    path.directory = !rest.empty() && IsSeparator(rest.back());

    std::string renamed;  // a part under Windows' rules, which may change it
    while (true) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::string_view component = rest.substr(0, end);
        if (component == "..") {
            // A ".." is dropped without removing the component before it: "a/../b" gives "a" and
            // "b".
            path.strippedParent = true;
        } else if (!component.empty() && component != ".") {
            if (rules == NameRules::WINDOWS) {
                renamed.assign(component);
                MakeWindowsName(&renamed, &path);
                part(context, renamed);
            } else {
                part(context, component);
            }
        }
        // Checked before the separator is skipped, since end + 1 would pass the end of the last
        // component.
        if (end == rest.size()) break;
        rest.remove_prefix(end + 1);
    }
}
