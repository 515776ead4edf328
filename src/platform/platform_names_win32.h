// Between the Win32 files of the door: the opener that PlatformUseUtf8Names puts in place of
// the ANSI one. Null until then.
#pragma once

#include "platform_file.h"

extern PlatformHandle (*platformWideOpen)(const char* path);
