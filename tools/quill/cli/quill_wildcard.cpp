#include "quill_wildcard.h"

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself, so a
// name with stray bytes still matches them one by one.
std::vector<std::uint32_t> CodePoints(const std::string& text) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t value = lead < 0x80 ? lead : lead & (0x3F >> (length - 1));
        bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next =
                i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        if (!valid) {
            length = 1;
            value = 0xDC00 | lead;  // a lone surrogate: no real character has it
        }
        points.push_back(value);
        i += length;
    }
    return points;
}

// The set that begins at pattern[at] ('['); *end receives the position after its ']'. False
// when there is no ']'.
bool MatchSet(const std::vector<std::uint32_t>& pattern, std::size_t at, std::uint32_t c,
              bool* matched, std::size_t* end) {
    std::size_t i = at + 1;
    const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate) ++i;
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        std::uint32_t low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
        std::uint32_t high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            i += 2;
            high = pattern[i];
            if (high == '\\' && i + 1 < pattern.size()) high = pattern[++i];
        }
        if (c >= low && c <= high) found = true;
        ++i;
    }
    if (i >= pattern.size()) return false;
    *matched = found != negate;
    *end = i + 1;
    return true;
}

}  // namespace

bool MatchWildcard(const std::string& patternText, const std::string& nameText, bool ignoreCase) {
    std::vector<std::uint32_t> pattern = CodePoints(patternText);
    std::vector<std::uint32_t> name = CodePoints(nameText);
    if (ignoreCase) {
        // Stray bytes stand as lone surrogates, which towlower leaves alone.
        for (std::vector<std::uint32_t>* text : {&pattern, &name}) {
            for (std::uint32_t& c : *text) {
                if (c <= WCHAR_MAX)
                    c = static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(c)));
            }
        }
    }
    // The classic backtracking walk: on a mismatch, let the last '*' take one more character.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const std::uint32_t c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            bool matched = false;
            std::size_t next = p + 1;
            if (c == '?') {
                matched = true;
            } else if (c == '[' && MatchSet(pattern, p, name[n], &matched, &next)) {
                // matched and next are set
            } else if (c == '\\' && p + 1 < pattern.size()) {
                matched = pattern[p + 1] == name[n];
                next = p + 2;
            } else {
                matched = c == name[n];
            }
            if (matched) {
                p = next;
                ++n;
                continue;
            }
        }
        if (starP == std::string::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char UpperHex(char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

NamePattern::NamePattern(const std::string& typed, const NameRulesOfSelection& rules)
    : ignoreCase_(rules.ignoreCase) {
    std::string text = typed;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Names hold a backslash only as the start of a shown escape (NameConverter turns the
        // archive's own into '/'), so "\x0A" typed back means those four characters.
        const bool shownEscape = c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                                 IsHexDigit(text[i + 2]) && IsHexDigit(text[i + 3]);
        if (shownEscape) {
            pattern_ += "\\\\x";
            pattern_ += UpperHex(text[i + 2]);
            pattern_ += UpperHex(text[i + 3]);
            i += 3;
        } else if (rules.literal && (c == '*' || c == '?' || c == '[' || c == '\\')) {
            pattern_ += '\\';
            pattern_ += c;
        } else {
            pattern_ += c;
        }
    }
}

bool NamePattern::Matches(const std::string& text) const {
    return MatchesName(pattern_, text, ignoreCase_);
}

bool NamePattern::Selects(const std::string& name) const {
    if (Matches(name)) return true;
    // The folders the entry lies in, and a folder entry without its trailing '/'.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        if (slash > 0 && Matches(name.substr(0, slash))) return true;
    }
    return false;
}

bool AnySelects(const std::vector<NamePattern>& patterns, const std::string& name) {
    for (const NamePattern& pattern : patterns) {
        if (pattern.Selects(name)) return true;
    }
    return false;
}
