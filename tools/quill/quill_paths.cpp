/*
 * Cuts a drive prefix, splits the rest at '/' in one pass and keeps the components that name
 * something. Flags note a dropped drive, root or '..', which DescribeStripped turns into message
 * text; empty parts and "." go silently.
 */
#include "quill_paths.h"

namespace {

bool IsSeparator(char c) {
    return c == '/';
}

bool IsDriveLetter(const std::string& name) {
    // A name shorter than two characters gives '\0', which fails the letter test, so name[1] is
    // not reached.
    const char c = name.size() >= 2 ? name[0] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

}  // namespace

CleanPath CleanEntryPath(const std::string& name, bool junkPaths) {
    CleanPath path;
    std::string rest = name;
    // "C:\x" and the drive-relative "C:x" alike.
    if (IsDriveLetter(rest)) {
        path.strippedDrive = true;
        rest.erase(0, 2);
    }
    // Tested after the drive is cut, so "C:/x" sets both flags and leaves "x".
    if (!rest.empty() && IsSeparator(rest[0])) path.strippedRoot = true;
    path.directory = !rest.empty() && IsSeparator(rest.back());

    std::string component;
    auto take = [&]() {
        if (component == "..") {
            path.strippedParent = true;
        } else if (!component.empty() && component != ".") {
            path.components.push_back(component);
        }
        component.clear();
    };
    for (const char c : rest) {
        if (IsSeparator(c)) {
            take();
        } else {
            component.push_back(c);
        }
    }
    // The last component has no '/' after it: without this call "a/b" would lose "b".
    take();
    // The size test also keeps end() - 1 off an empty list.
    if (junkPaths && path.components.size() > 1) {
        path.components.erase(path.components.begin(), path.components.end() - 1);
    }
    return path;
}

std::string DescribeStripped(const CleanPath& path) {
    std::string text;
    auto add = [&](bool seen, const char* what) {
        if (!seen) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(path.strippedRoot, "absolute path");
    add(path.strippedDrive, "drive letter");
    add(path.strippedParent, "'..'");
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
