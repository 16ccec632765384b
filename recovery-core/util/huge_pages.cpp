#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace vtr {

namespace {
constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
}

void prefer_huge_pages(void* data, size_t bytes) {
    if (data == nullptr || bytes < 4 * HUGE_PAGE) return;  // small buffers gain nothing
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void HugePageBuffer::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

HugePageBuffer::HugePageBuffer(size_t bytes) : size_(bytes) {
    const size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(HUGE_PAGE, rounded == 0 ? HUGE_PAGE : rounded));
    if (memory == nullptr) throw std::bad_alloc();
    data_.reset(memory);
    prefer_huge_pages(memory, rounded);
    std::memset(memory, 0, bytes);
}

}  // namespace vtr
