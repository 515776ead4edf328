// The stand-in extracts to disk, which the real plugin never does; this is the one place that
// keeps an archive from choosing a path outside the folder it was asked to fill.
#include "host_safe_path.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

bool IsDriveLetter(const std::u16string& name) {
    if (name.size() < 2 || name[1] != u':') return false;
    const char16_t c = name[0];
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

bool HostSafeComponents(const std::u16string& name, std::vector<std::u16string>* components) {
    components->clear();
    std::size_t start = IsDriveLetter(name) ? 2 : 0;
    std::vector<std::u16string> parts;
    std::u16string part;
    for (std::size_t i = start; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i])) {
            part += name[i];
            continue;
        }
        if (part == u"..") return false;
        if (part.find(u':') != std::u16string::npos) return false;
        if (!part.empty() && part != u".") parts.push_back(part);
        part.clear();
    }
    if (parts.empty()) return false;
    *components = std::move(parts);
    return true;
}
