// Win32 side of what the machine offers.
#include <windows.h>

#include <bitset>
#include <thread>

#include "platform_system.h"

std::uint64_t PlatformPhysicalMemory() {
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

unsigned PlatformUsableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // A process with threads in several processor groups gets a zero mask, so the count below
    // takes over; otherwise a mask of 0x0F gives 4.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::bitset<sizeof process * 8>(process).count());
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}
