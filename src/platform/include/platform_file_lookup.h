// Help for finding and explaining files beyond the plain door of platform_file.h: the names
// that Windows tools write in capitals, and the system's reason when a file won't open. Tools
// use these for messages and the volume set for its later volumes; the reading itself stays
// in platform_file.h.
#pragma once

#include <string>

// Why PlatformOpenRead refuses `path`, in the system's words ("No such file or directory",
// "Is a directory"); empty when it would open now.
std::string PlatformOpenFailureReason(const char* path);

// A file in the folder of `path` whose name equals the last component of `path` but for the
// case of ASCII letters ("SET.A00" for "SET.a00"). Where names ignore case anyway, or when
// nothing matches, returns false. Of several matches the first in byte order wins, so the
// choice does not depend on the order the folder lists them in.
bool PlatformFindIgnoringCase(const char* path, std::string* found);
