/*
 * Narrows a buffer to the whole 2 MiB blocks inside it and advises the kernel on those alone.
 */
#include "records/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vtr {

void prefer_huge_pages(void* data, size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    if (data == nullptr || bytes < 4 * HUGE_PAGE) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // Start rounds up, end down: neighbouring memory is left out.
    const uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vtr
