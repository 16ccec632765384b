// What a source remembers of its failed reads: a request that holds a range seen
// failing is refused; one that does not (a sector of a failed piece) is asked.
#include "disk/bad_ranges.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>
#include <vector>

#include "disk/volume_reader.h"
#include "temp_files.h"

namespace vtr {
namespace {

using Range = std::pair<uint64_t, uint64_t>;  // start, length

struct MemoryCase {
    const char* name;
    std::vector<Range> failed;
    Range request;
    bool refused;
};

TEST(BadRangeMemory, RefusesOnlyRequestsHoldingAFailedRange) {
    const MemoryCase cases[] = {
        {"nothing failed", {}, {0, 4096}, false},
        {"the same range", {{4096, 512}}, {4096, 512}, true},
        {"a larger request", {{4096, 512}}, {0, 1 << 20}, true},
        {"a sector of a failed piece", {{0, 1 << 20}}, {4096, 512}, false},
        {"overlapping only", {{4096, 1024}}, {4608, 1024}, false},
        {"beside it", {{4096, 512}}, {4608, 512}, false},
        {"the piece, then its sector", {{0, 1 << 20}, {4096, 512}}, {0, 8192}, true},
        {"a sector, then its piece", {{4096, 512}, {0, 1 << 20}}, {4096, 512}, true},
        {"the later of two", {{0, 512}, {8192, 512}}, {4096, 8192}, true},
        {"between two", {{0, 512}, {8192, 512}}, {512, 7680}, false},
        {"zero bytes", {{4096, 512}}, {4096, 0}, false},
    };
    for (const MemoryCase& c : cases) {
        BadRangeMemory memory;
        for (const auto& [start, length] : c.failed) memory.note_failure(start, length);
        EXPECT_EQ(memory.refuses(c.request.first, c.request.second), c.refused) << c.name;
        EXPECT_EQ(memory.counts().skipped_requests, c.refused ? 1u : 0u) << c.name;
    }
}

// Readers of one file share what failed; a reader of another file does not.
TEST(BadRangeMemory, SharedByTheReadersOfOneSource) {
    test::TempDir dir;
    const std::string a = dir.file("a.img");
    const std::string b = dir.file("b.img");
    test::write_file(a, std::vector<uint8_t>(8192));
    test::write_file(b, std::vector<uint8_t>(8192));
    auto first = open_volume_reader(raw_source_volume(a));
    auto second = open_volume_reader(raw_source_volume(a));
    auto other = open_volume_reader(raw_source_volume(b));
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(&first->bad_ranges(), &second->bad_ranges());
    EXPECT_NE(&first->bad_ranges(), &other->bad_ranges());
}

}  // namespace
}  // namespace vtr
