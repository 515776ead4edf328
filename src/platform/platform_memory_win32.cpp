// Win32 side of the large blocks: the ordinary heap. Large pages there need a privilege that
// users do not hold, so there is nothing to ask for.
#include <cstdlib>

#include "platform_memory.h"

void* PlatformAllocLarge(std::size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void PlatformFreeLarge(void* block) {
    std::free(block);
}
