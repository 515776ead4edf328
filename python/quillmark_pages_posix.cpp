// The Python allocator gives a large bytes object fresh pages from mmap, and this virtual
// machine charges a fault for every 4 KB of them: filling 40 MB that way takes several times
// as long as the copy itself. The default setting ("madvise") gives huge pages only to the
// ranges that ask, so the extension asks for the ones wholly inside the buffer.
#include <sys/mman.h>

#include <cstdint>

#include "quillmark_pages.h"

namespace {
constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
}  // namespace

void HugePagesHint(void* data, std::size_t length) {
#if defined(MADV_HUGEPAGE)
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + length) & ~(HUGE_PAGE - 1);
    // Only a hint: where it is refused the pages are ordinary ones.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)length;
#endif
}
