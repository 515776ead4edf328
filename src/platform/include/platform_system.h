// What the machine offers a program that sizes its work.
#pragma once

#include <cstdint>

// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t PlatformPhysicalMemory();
