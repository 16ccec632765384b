#include <gtest/gtest.h>

#include "ntfs/stream_pieces.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::geometry_4k;

namespace {

constexpr uint64_t MiB = 1 << 20;

DataRun run(uint64_t vcn, std::optional<uint64_t> byte_offset, uint64_t byte_len, uint64_t clusters = 0) {
    DataRun r;
    r.vcn = vcn;
    r.clusters = clusters;
    r.byte_offset = byte_offset;
    if (byte_offset) r.lcn = *byte_offset / 4096;
    r.byte_len = byte_len;
    return r;
}

NtfsAttribute piece(std::vector<DataRun> runs, uint64_t size = 0, std::optional<Bytes> value = std::nullopt) {
    NtfsAttribute a;
    a.name = "$J";
    a.runs = std::move(runs);
    a.size = size;
    a.value = std::move(value);
    return a;
}


}  // namespace

TEST(StreamPieces, MergeOrdersRunsDropsDuplicatesAndKeepsTheFirstValue) {
    std::vector<NtfsAttribute> pieces;
    pieces.push_back(piece({run(100, 409600, 32768)}, 500));
    pieces.push_back(piece({run(0, 8192, 409600), run(100, 409600, 32768, 99)}, 900, Bytes{7}));
    pieces.push_back(piece({run(0, std::nullopt, 409600)}, 100, Bytes{8}));
    const NtfsAttribute merged = merge_attribute_list_runs("$J", std::move(pieces));
    EXPECT_EQ(merged.name, "$J");
    EXPECT_EQ(merged.size, 900u);
    EXPECT_EQ(merged.value, Bytes{7});
    ASSERT_EQ(merged.runs.size(), 3u);
    EXPECT_EQ(merged.runs[0], run(0, 8192, 409600));
    EXPECT_TRUE(merged.runs[1].is_sparse());   // located before sparse at the same vcn
    EXPECT_EQ(merged.runs[2].vcn, 100u);        // runs differing in clusters only are one run

    const NtfsAttribute empty = merge_attribute_list_runs("x", {});
    EXPECT_EQ(empty.name, "x");
    EXPECT_TRUE(empty.runs.empty());
    EXPECT_EQ(empty.size, 0u);
}

TEST(StreamPieces, TailExtentsSkipSparseRunsAndStopAtTheWindow) {
    // A: 3 MiB at 10 MiB, B: 1 MiB sparse, C: 2 MiB at 50 MiB.
    const uint64_t a_clusters = 3 * MiB / 4096;
    const NtfsAttribute stream = piece({run(0, 10 * MiB, 3 * MiB), run(a_clusters, std::nullopt, MiB),
                                        run(a_clusters + 256, 50 * MiB, 2 * MiB)},
                                       6 * MiB);
    const auto tail = tail_extents_of_stream(geometry_4k(), stream, 4 * MiB);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], (StreamExtent{MiB, 11 * MiB, 2 * MiB}));
    EXPECT_EQ(tail[1], (StreamExtent{4 * MiB, 50 * MiB, 2 * MiB}));

    const auto all = tail_extents_of_stream(geometry_4k(), stream, 100 * MiB);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].length, 3 * MiB);

    NtfsAttribute unsized = stream;
    unsized.size = 0;   // no data size recorded: the run total counts
    EXPECT_EQ(tail_extents_of_stream(geometry_4k(), unsized, 100 * MiB).size(), 2u);
    EXPECT_TRUE(tail_extents_of_stream(geometry_4k(), stream, 0).empty());
    EXPECT_TRUE(tail_extents_of_stream(geometry_4k(), piece({}), MiB).empty());
}

// The window is counted back from the stream's data size: a young journal holds its
// records at the front of a larger allocation, and nothing behind the data size is read.
TEST(StreamPieces, TailExtentsEndAtTheDataSizeNotTheAllocation) {
    constexpr uint64_t KiB = 1024;
    struct Case {
        const char* name;
        std::vector<DataRun> runs;
        uint64_t size;
        uint64_t window;
        std::vector<StreamExtent> expected;
    };
    const Case cases[] = {
        {"young journal, window past its data", {run(0, 10 * MiB, 256 * KiB)}, 21376, 512 * MiB,
         {{0, 10 * MiB, 21376}}},
        {"young journal, window inside its data", {run(0, 10 * MiB, 256 * KiB)}, 21376, 4096,
         {{21376 - 4096, 10 * MiB + 21376 - 4096, 4096}}},
        // Two located runs, the data ending inside the first: the second holds no data.
        {"data ends in an earlier run", {run(0, 10 * MiB, 64 * KiB), run(16, 20 * MiB, 192 * KiB)}, 40 * KiB, MiB,
         {{0, 10 * MiB, 40 * KiB}}},
        {"window spans both runs below the data end",
         {run(0, 10 * MiB, 64 * KiB), run(16, 20 * MiB, 192 * KiB)}, 100 * KiB, 50 * KiB,
         {{50 * KiB, 10 * MiB + 50 * KiB, 14 * KiB}, {64 * KiB, 20 * MiB, 36 * KiB}}},
        // A trimmed journal: a hole at the front, then the newest records.
        {"sparse front", {run(0, std::nullopt, MiB), run(256, 30 * MiB, 64 * KiB)}, MiB + 4096, MiB,
         {{MiB, 30 * MiB, 4096}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tail_extents_of_stream(geometry_4k(), piece(c.runs, c.size), c.window), c.expected) << c.name;
}
