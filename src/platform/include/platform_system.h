// What the machine offers a program that sizes its work: memory, and the cores it may use.
#pragma once

#include <cstdint>

// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t PlatformPhysicalMemory();

// Cores this process may run on: those of its affinity mask (taskset's, a container's), not
// all the machine has; at least 1.
int PlatformUsableCores();
