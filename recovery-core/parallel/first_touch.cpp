#include "parallel/first_touch.h"

#include <cstdint>

#include "parallel/list_walk.h"

namespace vtr {

namespace {

constexpr size_t PAGE_BYTES = 4096;
// A part of at least 1 MiB: a thread start is worth a few hundred faults.
constexpr size_t MIN_PART_PAGES = 256;

}  // namespace

void touch_pages_in_parts(void* data, size_t bytes) {
    if (data == nullptr || bytes == 0) return;
    auto* const begin = static_cast<volatile unsigned char*>(data);
    // The first byte of each page met from `data` on: the first at `data` itself,
    // the others at the page boundaries after it.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const size_t first_boundary = PAGE_BYTES - start % PAGE_BYTES;
    const size_t pages = 1 + (bytes > first_boundary ? (bytes - first_boundary + PAGE_BYTES - 1) / PAGE_BYTES : 0);
    const auto offset_of = [&](size_t page) { return page == 0 ? 0 : first_boundary + (page - 1) * PAGE_BYTES; };
    run_walk_items(pages, walk_part_count(pages, MIN_PART_PAGES), [&](size_t page) { begin[offset_of(page)] = 0; });
}

}  // namespace vtr
