/*
 * Checks which deleted candidates are marked overwritten because their data runs lie on units the
 * allocation bitmap holds as taken. Small builders make a candidate and a bitmap, and flagged()
 * sends them through flag_reallocated_results twice, without and with precomputed counts, so each
 * table case covers both routes. The other tests pin down which candidates are exempt, that a
 * repeated pass adds no second note, and that any_unit_allocated agrees with a slow walk. Counts
 * are taken after the bitmap's last unit is set.
 */
#include "refine/reallocation.h"

#include <gtest/gtest.h>

#include <random>

#include "disk/allocation_counts.h"

using namespace vtr;

namespace {

constexpr uint64_t UNIT = 4096;

RecoverableFile deleted_with_runs(std::vector<DataRun> runs) {
    RecoverableFile f;
    f.id = "mft-7";
    f.name = "a.bin";
    f.path = "\\a.bin";
    f.size = 10000;
    f.state = FileState::Deleted;
    f.source = DiscoverySource::Mft;
    f.data_runs = std::move(runs);
    return f;
}

// The cluster fields stay at 0, 0 and 1 whatever the range, so the verdicts in these tests can
// follow from the byte offset and length alone.
DataRun located(uint64_t byte_offset, uint64_t byte_len) { return DataRun{0, 0, 1, byte_offset, byte_len}; }
// With neither a cluster nor a byte offset the run has no place on the volume, so no allocated
// unit can touch it.
DataRun sparse(uint64_t byte_len) { return DataRun{0, std::nullopt, 1, std::nullopt, byte_len}; }

// 16 units of 4,096 bytes from offset 0, those listed allocated.
AllocationBitmap bitmap_with(std::initializer_list<uint64_t> allocated, uint64_t units = 16,
                             uint64_t start_offset = 0, uint64_t bytes_per_unit = UNIT) {
    AllocationBitmap b = new_allocation_bitmap(units, bytes_per_unit, start_offset, false);
    for (uint64_t u : allocated) set_unit_allocated(b, u, true);
    return b;
}

bool flagged(RecoverableFile f, const AllocationBitmap& bitmap) {
    std::vector<RecoverableFile> one{std::move(f)};
    flag_reallocated_results(one, &bitmap);
    const AllocationCounts counts = count_allocated_units(bitmap);
    // The second candidate is rebuilt from the runs, so it starts without the note the first pass
    // may have added.
    std::vector<RecoverableFile> again{deleted_with_runs(one[0].data_runs)};
    again[0].source = one[0].source;
    again[0].state = one[0].state;
    // Undoes the first verdict. Left at OverwrittenRisk, the comparison below would hold even if
    // the counted pass flagged nothing.
    again[0].quality = one[0].quality == RecoveryQuality::OverwrittenRisk ? RecoveryQuality::Excellent
                                                                          : one[0].quality;
    flag_reallocated_results(again, &bitmap, &counts);
    // With or without the running counts, the verdict is the same.
    EXPECT_EQ(again[0].quality, one[0].quality);
    return one[0].quality == RecoveryQuality::OverwrittenRisk;
}

}  // namespace

TEST(Reallocation, RunsOnAllocatedUnitsMarkTheCandidate) {
    struct Case {
        const char* name;
        AllocationBitmap bitmap;
        std::vector<DataRun> runs;
        bool reallocated;
    };
    // Units are offset / 4096 with an exclusive end: 10,000 bytes from 8192 end at 18192 and touch
    // units 2 to 4, while 4096 bytes from 8192 end at 12288 and leave unit 3 out. A located range
    // that cannot be placed wholly inside the bitmap counts as reallocated: past the last unit,
    // below the start offset, overflowing, or with a unit size of 0. Sparse and empty runs are not
    // held against the file.
    const Case cases[] = {
        {"units 2-4 free", bitmap_with({0, 1, 5}), {located(8192, 10000)}, false},
        {"unit 2 allocated", bitmap_with({2}), {located(8192, 10000)}, true},
        {"unit 4 allocated", bitmap_with({4}), {located(8192, 10000)}, true},
        {"mid-unit start sees unit 2 only", bitmap_with({3}), {located(9000, 1000)}, false},
        {"mid-unit start on unit 2", bitmap_with({2}), {located(9000, 1000)}, true},
        {"run ends exactly at a unit edge", bitmap_with({3}), {located(8192, 4096)}, false},
        {"one unit past the bitmap", bitmap_with({}), {located(15 * UNIT, 2 * UNIT)}, true},
        {"last unit, inside", bitmap_with({}), {located(15 * UNIT, UNIT)}, false},
        {"units per byte 0", bitmap_with({}, 16, 0, 0), {located(0, 1)}, true},
        {"offset below start", bitmap_with({}, 16, 1 << 20), {located(4096, 10)}, true},
        {"at start", bitmap_with({}, 16, 1 << 20), {located(1 << 20, 10)}, false},
        {"sparse only", bitmap_with({0, 1, 2, 3}), {sparse(8192)}, false},
        {"empty located run", bitmap_with({0}), {located(0, 0)}, false},
        {"second run reallocated", bitmap_with({9}), {located(0, 10), sparse(4096), located(9 * UNIT, 1)}, true},
        {"offset near 2^64", bitmap_with({}), {located(UINT64_MAX - 10, 5)}, true},
        {"length 2^63", bitmap_with({}), {located(0, 1ull << 63)}, true},
        {"end overflows", bitmap_with({}), {located(UINT64_MAX - 10, 100)}, true},
        {"empty bits", AllocationBitmap{{}, UNIT, 0}, {located(0, 1)}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(flagged(deleted_with_runs(c.runs), c.bitmap), c.reallocated) << c.name;
}

TEST(Reallocation, OnlyDeletedLocatedCandidatesAreChecked) {
    const AllocationBitmap all = bitmap_with({0, 1, 2, 3, 4, 5, 6, 7});
    // All six start with a run on allocated unit 0, so the one property changed in each of entries
    // 1 to 5 is what keeps it unmarked.
    std::vector<RecoverableFile> list(6, deleted_with_runs({located(0, 100)}));
    list[1].state = FileState::InUse;
    list[2].source = DiscoverySource::RecycleBin;
    list[3].source = DiscoverySource::Signature;
    list[4].quality = RecoveryQuality::Unsupported;
    list[5].data_runs.clear();
    list[5].resident_data = Bytes{1, 2, 3};
    const std::vector<RecoverableFile> before = list;
    flag_reallocated_results(list, &all);
    EXPECT_EQ(list[0].quality, RecoveryQuality::OverwrittenRisk);
    for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i], before[i]) << i;
    flag_reallocated_results(list, nullptr);  // no bitmap: nothing
    // A new candidate is needed here because list[0] already carries the verdict of the first
    // call.
    std::vector<RecoverableFile> fresh{deleted_with_runs({located(0, 100)})};
    flag_reallocated_results(fresh, nullptr);
    EXPECT_EQ(fresh[0].quality, RecoveryQuality::Excellent);
}

TEST(Reallocation, ASecondPassLeavesOneNote) {
    const AllocationBitmap bitmap = bitmap_with({2});
    std::vector<RecoverableFile> list{deleted_with_runs({located(8192, 10)})};
    list[0].quality = RecoveryQuality::Partial;
    list[0].notes = {"earlier note"};
    flag_reallocated_results(list, &bitmap);
    flag_reallocated_results(list, &bitmap);
    EXPECT_EQ(list[0].quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(list[0].notes, (std::vector<std::string>{"earlier note", NOTE_REALLOCATED}));
    // The comparison above uses the constant itself and would accept any wording; the length
    // catches an edit that makes the text longer or shorter.
    EXPECT_EQ(std::string(NOTE_REALLOCATED).size(), 101u);
}

// The word-wise and the counted answers equal a unit-by-unit walk on random maps.
TEST(Reallocation, RangeAnswersEqualAUnitWalk) {
    // A fixed seed gives the same maps and queries on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        const uint64_t units = 1 + rng() % 4096;
        AllocationBitmap b = new_allocation_bitmap(units, 1, 0, false);
        // Densities 1 to 3 set about 2, 4 and 6 % of the units, density 0 about 0.1 %, which
        // leaves long free stretches to skip.
        const unsigned density = static_cast<unsigned>(rng() % 4);  // 0: almost empty
        for (uint64_t u = 0; u < units; ++u)
            if (rng() % 1000 < (density == 0 ? 1u : density * 20u)) set_unit_allocated(b, u, true);
        const AllocationCounts counts = count_allocated_units(b);
        for (int q = 0; q < 50; ++q) {
            // Both bounds may pass the end of the map, and end may equal first, which is an empty
            // range and expects false.
            const uint64_t first = rng() % (b.unit_count() + 10);
            const uint64_t end = first + rng() % (b.unit_count() + 10);
            bool expected = false;
            for (uint64_t u = first; u < end && !expected; ++u) expected = is_unit_allocated(b, u);
            EXPECT_EQ(any_unit_allocated(b, first, end), expected) << first << ".." << end;
            EXPECT_EQ(any_unit_allocated(b, first, end, &counts), expected) << first << ".." << end;
        }
    }
}
