// NAME patterns where the C library has no fnmatch (Windows): the shell's wildcards over
// UTF-8 names, character by character. '*' matches any run, '/' included, as fnmatch does
// without flags; '?' one character; "[...]" one of a set, with ranges and '!' or '^' to negate;
// '\' takes the next character as it is. A '[' without its ']' is an ordinary character.
#pragma once

#include <string>
#include <vector>

// ignoreCase folds letters as the C library's towlower does.
bool MatchWildcard(const std::string& pattern, const std::string& name, bool ignoreCase = false);

// Whether `name` matches the pattern as the system's own shell tools match: fnmatch on POSIX
// systems, MatchWildcard on Windows (system/quill_match_*.cpp).
bool MatchesName(const std::string& pattern, const std::string& name, bool ignoreCase);

// How NAMEs and -x patterns are read (-C, --literal).
struct NameRulesOfSelection {
    bool ignoreCase = false;
    bool literal = false;  // an exact name, no wildcards
};

// One NAME or -x pattern, ready to match entry names. A pattern selects an entry when it
// matches the entry's whole name or one of the folders the entry lies in ("docs" selects
// "docs/" and "docs/a/b.txt"); a trailing '/' of the pattern is left out. Names are shown with
// \xNN for bytes that did not convert, and the pattern takes that text as it is shown (the hex
// digits in either case) rather than as an escaped 'x'.
class NamePattern {
  public:
    NamePattern(const std::string& typed, const NameRulesOfSelection& rules);
    bool Selects(const std::string& name) const;

  private:
    bool Matches(const std::string& text) const;

    std::string pattern_;  // in the matcher's own syntax
    bool ignoreCase_;
};

// Whether any of the patterns selects the name.
bool AnySelects(const std::vector<NamePattern>& patterns, const std::string& name);
