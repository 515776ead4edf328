#include "platform_file_lookup.h"

bool PlatformFindIgnoringCase(const char*, std::string*) {
    return false;  // CreateFileA already ignores the case of names
}
