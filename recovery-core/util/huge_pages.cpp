/*
 * Backs large buffers with 2 MiB pages, either by advising the kernel about memory that already
 * exists or by making a separate anonymous mapping that is unmapped on destruction. The advice
 * results are ignored, so a refusal leaves the memory usable on ordinary pages.
 */
#include "util/huge_pages.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace vtr {

namespace {
constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;

// `x` rounded up to a whole number of huge pages.
uintptr_t huge_page_ceil(uintptr_t x) { return (x + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
}  // namespace

void prefer_huge_pages(void* data, size_t bytes) {
    if (data == nullptr || bytes < 2 * HUGE_PAGE) return;  // small buffers gain nothing
    // Rounds inwards, so memory outside the buffer gets no advice: 6 MiB starting at address 3 MiB
    // advises only 4 MiB to 8 MiB.
    const uintptr_t start = huge_page_ceil(reinterpret_cast<uintptr_t>(data));
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

HugePageMapping::HugePageMapping(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    // Room to start on a 2 MiB boundary; the pages before it are never touched.
    const size_t rounded = huge_page_ceil(bytes);
    // Aligning the start skips less than 2 MiB, so the one extra huge page guarantees that
    // `rounded` bytes still fit after it.
    mapped_ = rounded + HUGE_PAGE;
    mapping_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    data_ = reinterpret_cast<uint8_t*>(huge_page_ceil(reinterpret_cast<uintptr_t>(mapping_)));
    ::madvise(data_, rounded, MADV_HUGEPAGE);
}

HugePageMapping::HugePageMapping(HugePageMapping&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

HugePageMapping& HugePageMapping::operator=(HugePageMapping&& other) noexcept {
    if (this != &other) {
        // Unmapping needs the address and length mmap was given, not the aligned `data_` and the
        // requested `size_`.
        if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

HugePageMapping::~HugePageMapping() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
}

}  // namespace vtr
