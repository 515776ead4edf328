// What the machine offers a program that sizes its work.
#pragma once

#include <cstdint>

// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t PlatformPhysicalMemory();

// Processors this process may run on, at least 1: those of its affinity (taskset, a container's
// CPU set, a job object), not all of the machine's, which threads held to fewer cores would
// only share.
unsigned PlatformUsableCores();
