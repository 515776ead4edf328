// NAME patterns on Windows, whose C library has no fnmatch: quill's own matcher.
#include "quill_wildcard.h"

bool MatchesName(const std::string& pattern, const std::string& name, bool ignoreCase) {
    return MatchWildcard(pattern, name, ignoreCase);
}
