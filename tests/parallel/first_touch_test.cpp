// Touching a fresh buffer's pages on several threads writes a zero at the start of
// each page inside the range and nowhere else, whatever the split.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parallel/first_touch.h"
#include "parallel/list_walk.h"

namespace vtr {
namespace {

// Fills a fresh buffer with a nonzero byte for each thread count and case, touches a range inside
// it, then scans the whole buffer, margins included, so a stray write on either side of the range
// shows as well as a missed page.
TEST(FirstTouch, ZeroesEachPagesFirstByteInsideTheRangeOnly) {
    constexpr size_t PAGE = 4096;
    struct Case {
        size_t offset;  // from a page boundary
        size_t bytes;
    };
    const Case cases[] = {{0, 1}, {0, PAGE}, {0, PAGE + 1}, {1, PAGE - 1}, {1, PAGE}, {PAGE - 1, 2},
                          {17, 37 * PAGE + 5}, {0, 300 * PAGE}, {123, 1000 * PAGE + 77}};
    for (size_t threads : {size_t{1}, size_t{3}, size_t{8}}) {
        ScopedWalkSplit split(WalkSplit{threads, 1});
        for (const Case& c : cases) {
            std::vector<uint8_t> memory(c.offset + c.bytes + 3 * PAGE, 0xAB);
            const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data());
            // Distance from the vector's start up to the next page boundary, 0 to 4095, so that
            // c.offset is exact; the three spare pages absorb it and still leave a margin after
            // the range.
            const size_t aligned = ((base + PAGE - 1) & ~(PAGE - 1)) - base;
            uint8_t* data = memory.data() + aligned + c.offset;
            touch_pages_in_parts(data, c.bytes);
            size_t zeros = 0;
            for (size_t i = 0; i < memory.size(); ++i) {
                const uint8_t* at = memory.data() + i;
                const bool inside = at >= data && at < data + c.bytes;
                // A range may begin mid-page, so its own first byte counts as that page's start.
                const bool page_start = at == data || (reinterpret_cast<uintptr_t>(at) % PAGE == 0);
                if (inside && page_start) {
                    EXPECT_EQ(*at, 0) << threads << " " << c.offset << "+" << c.bytes << " at " << (at - data);
                    ++zeros;
                } else {
                    ASSERT_EQ(*at, 0xAB) << threads << " " << c.offset << "+" << c.bytes << " at " << (at - data);
                }
            }
            // Pages the range overlaps: offset 4095 with 2 bytes gives 8192 / 4096 = 2.
            EXPECT_EQ(zeros, (c.offset % PAGE + c.bytes + PAGE - 1) / PAGE)
                << threads << " " << c.offset << "+" << c.bytes;
        }
    }
}

}  // namespace
}  // namespace vtr
