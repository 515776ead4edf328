// POSIX side of the large blocks: aligned to 2 MB and a whole number of 2 MB long, so that every
// page of the block can be a transparent huge page, and marked for them where Linux allows
// (MADV_HUGEPAGE; the default setting, "madvise", gives them only to blocks that ask).
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "platform_memory.h"

namespace {
constexpr std::size_t HUGE_PAGE = 2u << 20;
}  // namespace

void* PlatformAllocLarge(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - HUGE_PAGE) return nullptr;
    const std::size_t length = (std::max<std::size_t>(bytes, 1) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, length) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    // Only a hint: without huge pages the block is ordinary memory.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void PlatformFreeLarge(void* block) {
    std::free(block);
}
