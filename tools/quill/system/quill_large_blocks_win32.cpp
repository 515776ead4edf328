// The ordinary heap: large pages on Windows need a privilege that users do not hold.
#include <cstdlib>

#include "quill_large_blocks.h"

void* QuillAllocLarge(std::size_t bytes) {
    return bytes == 0 ? nullptr : std::malloc(bytes);
}

void QuillFreeLarge(void* block) {
    std::free(block);
}
