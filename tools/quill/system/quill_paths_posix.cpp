// Names on POSIX systems: only '/' and NUL mean anything, and case is kept.
#include "quill_paths.h"
#include "quill_paths_system.h"

const NameRules HOST_NAME_RULES = NameRules::POSIX;

std::string SystemFoldedKey(const std::string&, const std::string& asciiKey) {
    return asciiKey;
}
