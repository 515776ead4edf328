// Win32 side of what the machine offers.
#include <windows.h>

#include "platform_system.h"

std::uint64_t PlatformPhysicalMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}
