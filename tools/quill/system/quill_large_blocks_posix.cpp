// Aligned to 2 MB and a whole number of 2 MB long, so every page of the block can be a
// transparent huge page, and marked for them where Linux allows (MADV_HUGEPAGE; the default
// setting, "madvise", gives them only to blocks that ask).
#include <sys/mman.h>

#include <cstdlib>

#include "quill_large_blocks.h"

namespace {
constexpr std::size_t HUGE_PAGE = 2u << 20;
}  // namespace

void* QuillAllocLarge(std::size_t bytes) {
    if (bytes == 0 || bytes > static_cast<std::size_t>(-1) - HUGE_PAGE) return nullptr;
    const std::size_t length = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, length) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(block, length, MADV_HUGEPAGE);  // a hint: without huge pages, ordinary memory
#endif
    return block;
}

void QuillFreeLarge(void* block) {
    std::free(block);
}
