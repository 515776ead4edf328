// NAME patterns on POSIX systems: the C library's fnmatch, which follows the locale as the
// shell does.
#include <fnmatch.h>

#include "quill_wildcard.h"

bool MatchesName(const std::string& pattern, const std::string& name, bool ignoreCase) {
    return fnmatch(pattern.c_str(), name.c_str(), ignoreCase ? FNM_CASEFOLD : 0) == 0;
}
