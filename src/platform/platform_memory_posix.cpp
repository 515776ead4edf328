// POSIX side of the large blocks: aligned to 2 MB, so that every whole 2 MB of the block can be
// a transparent huge page, and those marked for them where Linux allows (MADV_HUGEPAGE; the
// default setting, "madvise", gives them only to blocks that ask). A last part shorter than
// 2 MB stays in ordinary pages: a huge page there would make a 3.6 MB link array take 4 MB, and
// a window of 900 KB take 2 MB, whether or not the rest is ever touched.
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
    const std::size_t whole = bytes & ~(HUGE_PAGE - 1);
    if (whole != 0) madvise(block, whole, MADV_HUGEPAGE);
#endif
    return block;
}

void PlatformFreeLarge(void* block) {
    std::free(block);
}
