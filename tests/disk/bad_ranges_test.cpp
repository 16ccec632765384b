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

// A stretch found unreadable from end to end refuses every request touching it;
// the failed requests it explains are not kept beside it.
TEST(BadRangeMemory, RefusesEveryRequestTouchingAnUnreadableStretch) {
    struct StretchCase {
        const char* name;
        std::vector<Range> failed;
        std::vector<Range> stretches;
        Range request;
        bool refused;
        uint64_t kept;  // ranges counted for the warning
    };
    const StretchCase cases[] = {
        {"a sector inside", {}, {{4096, 8192}}, {8192, 512}, true, 1},
        {"overlapping its start", {}, {{4096, 8192}}, {0, 4608}, true, 1},
        {"overlapping its end", {}, {{4096, 8192}}, {12000, 4096}, true, 1},
        {"just before", {}, {{4096, 8192}}, {0, 4096}, false, 1},
        {"just after", {}, {{4096, 8192}}, {12288, 512}, false, 1},
        {"between two", {}, {{0, 512}, {8192, 512}}, {512, 7680}, false, 2},
        {"touching stretches join", {}, {{0, 4096}, {4096, 4096}, {2048, 512}}, {8191, 1}, true, 1},
        {"the failed piece it lies in is not kept", {{0, 1 << 20}}, {{4096, 512}}, {1 << 20, 512}, false, 1},
        {"a failed request touching it is not kept", {{0, 8192}}, {{4096, 512}}, {0, 8192}, true, 1},
        {"failed ranges elsewhere stay", {{1 << 20, 512}}, {{4096, 512}}, {1 << 20, 512}, true, 2},
    };
    for (const StretchCase& c : cases) {
        BadRangeMemory memory;
        for (const auto& [start, length] : c.failed) memory.note_failure(start, length);
        for (const auto& [start, length] : c.stretches) memory.note_unreadable_stretch(start, length);
        // The same failures again, after the stretches: those touching one still say nothing more.
        for (const auto& [start, length] : c.failed) memory.note_failure(start, length);
        EXPECT_EQ(memory.refuses(c.request.first, c.request.second), c.refused) << c.name;
        EXPECT_EQ(memory.counts().failed_ranges, c.kept) << c.name;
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
