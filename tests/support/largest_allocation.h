#pragma once
// The largest single allocation made while a measurement is open, for tests that
// check what a claimed size costs. It replaces the global operator new and delete
// of the whole test program: include it from one source file per program only.
// Only the measured span records anything.
//
//   LargestAllocation measure;
//   ... run the scan ...
//   EXPECT_LE(measure.bytes(), source_bytes);
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The counting operator new takes its memory from malloc, so the matching deletes
// free it; GCC cannot see the pairing and warns at -O3.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace vtr::test::largest_allocation {
inline std::atomic<bool> measuring{false};
inline std::atomic<size_t> largest{0};

inline void* counted_malloc(size_t size) noexcept {
    if (measuring.load(std::memory_order_relaxed)) {
        size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    return std::malloc(size ? size : 1);
}
}  // namespace vtr::test::largest_allocation

void* operator new(size_t size) {
    if (void* p = vtr::test::largest_allocation::counted_malloc(size)) return p;
    throw std::bad_alloc();
}
// The stable sorts' scratch buffers come from the nothrow form: it must take its
// memory where the deletes give it back.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return vtr::test::largest_allocation::counted_malloc(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vtr::test {

class LargestAllocation {
public:
    LargestAllocation() {
        largest_allocation::largest.store(0);
        largest_allocation::measuring.store(true);
    }
    ~LargestAllocation() { largest_allocation::measuring.store(false); }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;
    size_t bytes() const { return largest_allocation::largest.load(); }
};

}  // namespace vtr::test
