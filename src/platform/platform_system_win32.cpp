// Win32 side of what the machine offers.
#include <windows.h>

#include <bitset>

#include "platform_system.h"

std::uint64_t PlatformPhysicalMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

int PlatformUsableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
}
