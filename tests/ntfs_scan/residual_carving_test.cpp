// The carving loop over bytes in memory: which signatures a unit takes, how reads
// meet records at their edges, unreadable sectors, the stop flag, the batches and
// the record budget.
#include <gtest/gtest.h>

#include "ntfs_scan/residual_carving.h"
#include "ntfs_scan/residual_harness.h"

namespace vtr {
namespace {

constexpr uint64_t MiB = 1ULL << 20;

// Keeps each call in the order it came. The after_progress hook runs once the point is stored, so
// a test that requests a stop from it still finds that point in the list.
struct RecordingOutlet final : WorkerOutlet {
    std::vector<std::pair<uint64_t, uint64_t>> points;
    std::vector<std::vector<RecoverableFile>> batches;
    std::function<void()> after_progress;
    void progress(uint64_t worker, uint64_t done) override {
        points.emplace_back(worker, done);
        if (after_progress) after_progress();
    }
    void batch(std::vector<RecoverableFile> files) override { batches.push_back(std::move(files)); }
};

// A source made here looks at bytes through a view, so the volume must outlive it. The tests plant
// their records and set the bad spans before they call source().
struct MemoryVolume {
    Bytes bytes;
    std::vector<test::ByteSpan> bad;
    explicit MemoryVolume(uint64_t size) : bytes(size, 0) {}
    // There is no bounds check: offset plus the record's size must stay within the volume, or the
    // copy writes past the vector.
    void plant(uint64_t offset, const Bytes& record) { std::copy(record.begin(), record.end(), bytes.begin() + offset); }
    // A length below the size of bytes makes the source end early although the memory goes on.
    ReadAheadSource source(std::optional<uint64_t> length = {}) {
        auto inner = std::make_unique<MemorySource>(ByteView(bytes));
        return {std::make_unique<test::FlakySource>(std::move(inner), bad), length.value_or(bytes.size()), {}};
    }
};

// The size given here only shapes the geometry and need not match the memory behind the source:
// one test claims 8 MiB over a 2 MiB volume. By default no live records are skipped.
ResidualCarveSettings settings_for(uint64_t volume_bytes, bool skip_live = false, uint64_t live_records = 0) {
    return ResidualCarveSettings{test::planted_geometry(volume_bytes), skip_live, live_records};
}

std::vector<uint64_t> offsets_of(const ResidualCarveOutcome& outcome) {
    std::vector<uint64_t> offsets;
    for (const auto& [record, offset] : outcome.records) offsets.push_back(offset);
    return offsets;
}

TEST(ResidualCarving, SignaturesAtTheEdgesOfReadsAndUnitsAreTakenOnceByTheirOwnUnit) {
    struct Case {
        const char* name;
        uint64_t offset;             // where the record is planted
        uint64_t start, end, limit;  // the unit
        bool taken;
    };
    // A unit owns the signatures from start up to but not including end, while a record's bytes
    // may run past end as far as limit. With 1 KiB records, the one at 2 MiB - 4 needs bytes up to
    // 2 MiB + 1020: past its end of 2 MiB but below the limit of 3 MiB, so it is taken. The one at
    // 3 MiB - 512 would end 512 bytes past the limit and is not.
    const Case cases[] = {
        {"100 bytes before the end of the first read", MiB - 100, 0, 3 * MiB, 3 * MiB, true},
        {"straddling the second read", 2 * MiB - 512, 0, 3 * MiB, 3 * MiB, true},
        {"between read start and start", MiB - 2048, MiB, 2 * MiB, 3 * MiB, false},
        {"first byte of the unit", MiB, MiB, 2 * MiB, 3 * MiB, true},
        {"signature just before end, bytes after it", 2 * MiB - 4, MiB, 2 * MiB, 3 * MiB, true},
        {"at end, belongs to the next unit", 2 * MiB, MiB, 2 * MiB, 3 * MiB, false},
        {"crosses the read limit", 3 * MiB - 512, 0, 3 * MiB, 3 * MiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The memory is 1 MiB larger than the highest limit, so the record that crosses the limit
        // is there in full and only the limit keeps it out.
        MemoryVolume volume(4 * MiB);
        volume.plant(c.offset, test::planted_record(70, 5, "a.txt"));
        auto source = volume.source();
        RecordingOutlet outlet;
        auto carved = carve_mft_records_in_span(source, settings_for(3 * MiB), c.start, c.end, c.limit, CancelFlag(),
                                                outlet, 0);
        ASSERT_TRUE(carved.has_value());
        EXPECT_EQ(offsets_of(*carved), c.taken ? std::vector<uint64_t>{c.offset} : std::vector<uint64_t>{});
        // Progress counts from the unit's start, not from the volume's, and reaches the full
        // length even when nothing is taken: a unit from 1 to 2 MiB ends at 1 MiB.
        EXPECT_EQ(outlet.points.back(), std::make_pair(uint64_t{0}, c.end - c.start));
    }
}

TEST(ResidualCarving, LargeRecordsNearTheEndOfAReadAreCompletedFromTheRetainedBytes) {
    // 4 KiB records (the largest a boot sector may give): a signature up to record
    // size - 1 bytes before the end of a read must survive into the next one.
    for (const uint64_t before_read_end : {uint64_t{1000}, uint64_t{4000}, uint64_t{4095}}) {
        SCOPED_TRACE(before_read_end);
        MemoryVolume volume(3 * MiB);
        // At 4095 bytes before the read's end, all but the record's last byte lie in the first
        // read; at 1000, the other 3096 bytes come with the second. Dropping the tail between
        // reads would lose the record in either case.
        const uint64_t at = MiB - before_read_end;
        volume.plant(at, test::planted_record(70, 5, "big.txt", false, false, 4096));
        auto source = volume.source();
        RecordingOutlet outlet;
        ResidualCarveSettings settings = settings_for(3 * MiB);
        // This must agree with the 4096 bytes given to planted_record above; the other tests use 1
        // KiB records.
        settings.boot.clusters_per_file_record = 1;   // one 4 KiB cluster
        auto carved = carve_mft_records_in_span(source, settings, 0, 3 * MiB, 3 * MiB, CancelFlag(), outlet, 0);
        ASSERT_TRUE(carved.has_value());
        EXPECT_EQ(offsets_of(*carved), std::vector<uint64_t>{at});
    }
}

TEST(ResidualCarving, TwoSharesTakeARecordCrossingTheirBoundaryExactlyOnce) {
    MemoryVolume volume(4 * MiB);
    const uint64_t boundary = 2 * MiB;
    // The record has 700 bytes in the first share and 324 in the second. The first share takes it
    // because its signature lies there; the second starts in its middle and finds no signature of
    // it.
    volume.plant(boundary - 700, test::planted_record(90, 5, "cross.bin"));
    volume.plant(boundary + 4096, test::planted_record(91, 5, "after.bin"));
    std::vector<uint64_t> taken;
    // Both shares get the volume's end as their read limit, which lets the first one finish a
    // record that runs past its own end. Each has its own source, so nothing read by one helps the
    // other.
    for (auto [start, end] : {std::pair{uint64_t{0}, boundary}, std::pair{boundary, 4 * MiB}}) {
        auto source = volume.source();
        RecordingOutlet outlet;
        auto carved = carve_mft_records_in_span(source, settings_for(4 * MiB), start, end, 4 * MiB, CancelFlag(),
                                                outlet, 0);
        ASSERT_TRUE(carved.has_value());
        for (uint64_t offset : offsets_of(*carved)) taken.push_back(offset);
    }
    EXPECT_EQ(taken, (std::vector<uint64_t>{boundary - 700, boundary + 4096}));
}

TEST(ResidualCarving, HeaderNumberZeroFallsBackToTheOffsetAndTheLiveZoneIsSkipped) {
    MemoryVolume volume(3 * MiB);
    volume.plant(MiB, test::planted_record(0, 5, "zero.txt"));           // number from the offset: 1024
    volume.plant(16384 + 3 * 1024, test::planted_record(3, 5, "live.txt"));   // $MFT at cluster 4, 64 live records
    volume.plant(16384 + 64 * 1024, test::planted_record(64, 5, "past.txt")); // first record past the zone
    auto source = volume.source();
    RecordingOutlet outlet;
    // The live zone runs from 16384 for 64 records of 1024 bytes, to 81920. The record at 19456
    // lies inside and is skipped; the one at 81920 is the first outside.
    auto carved = carve_mft_records_in_span(source, settings_for(3 * MiB, true, 64), 0, 3 * MiB, 3 * MiB,
                                            CancelFlag(), outlet, 0);
    ASSERT_TRUE(carved.has_value());
    ASSERT_EQ(offsets_of(*carved), (std::vector<uint64_t>{16384 + 64 * 1024, MiB}));
    // A header number other than 0 wins over the offset: 81920 / 1024 would give 80, yet the
    // record is number 64. Only the record whose header says 0 gets its number from its place,
    // 1048576 / 1024 = 1024.
    EXPECT_EQ(carved->records[0].first.record_number, 64u);
    EXPECT_EQ(carved->records[1].first.record_number, 1024u);
}

TEST(ResidualCarving, ProvisionalBatchesHoldEightDeletedFilesWithTheirUnitsFolders) {
    MemoryVolume volume(2 * MiB);
    // The folder lies before its files, so its name is already known when the first batch is built
    // and their paths can include it.
    volume.plant(4096, test::planted_record(40, 5, "Docs", true));
    for (uint32_t i = 0; i < 10; ++i)
        volume.plant(8192 + i * 1024, test::planted_record(41 + i, 40, "f" + std::to_string(i) + ".txt"));
    volume.plant(20480, test::planted_record(60, 40, "open.txt", false, true));   // in use
    volume.plant(24576, test::planted_record(61, 5, "", false));                 // no usable name
    auto source = volume.source();
    RecordingOutlet outlet;
    auto carved = carve_mft_records_in_span(source, settings_for(2 * MiB), 0, 2 * MiB, 2 * MiB, CancelFlag(), outlet, 0);
    ASSERT_TRUE(carved.has_value());
    // Ten files qualify: the first eight fill a batch and the other two go out when the unit ends.
    // The folder, the file in use and the nameless one are in neither batch.
    ASSERT_EQ(outlet.batches.size(), 2u);
    EXPECT_EQ(outlet.batches[0].size(), 8u);
    EXPECT_EQ(outlet.batches[1].size(), 2u);
    EXPECT_EQ(outlet.batches[0][0].path, "\\Docs\\f0.txt");
    EXPECT_EQ(outlet.batches[0][0].id, "mft-carved-8192");
    // The in-use record is kept for the final list; the folder is kept as name and parent.
    ASSERT_GE(carved->records.size(), 12u);
    EXPECT_TRUE(carved->records[0].first.is_directory);
    EXPECT_TRUE(carved->records[0].first.data_runs.empty());
    // Records stand in offset order: the folder at index 0, the ten files at 1 to 10, then the one
    // in use at 11.
    EXPECT_TRUE(carved->records[11].first.in_use);
}

TEST(ResidualCarving, UnreadableSectorsAreSkippedOneAtATimeAndCounted) {
    MemoryVolume volume(4 * MiB);
    volume.plant(4096, test::planted_record(70, 5, "before.txt"));
    volume.plant(MiB + 8192, test::planted_record(71, 5, "torn.txt"));        // its second sector is bad
    volume.plant(MiB + 65536, test::planted_record(72, 5, "after.txt"));
    volume.plant(3 * MiB + 4096, test::planted_record(73, 5, "late.txt"));
    // One bad sector takes the second half of torn.txt, the other is the volume's first. Both
    // share a read with a sound record, before.txt or after.txt, so giving up a whole read on an
    // error would lose that record as well.
    volume.bad = {{MiB + 8192 + 512, MiB + 8192 + 1024}, {0, 512}};
    auto source = volume.source();
    RecordingOutlet outlet;
    auto carved = carve_mft_records_in_span(source, settings_for(4 * MiB), 0, 4 * MiB, 4 * MiB, CancelFlag(), outlet, 0);
    ASSERT_TRUE(carved.has_value());
    EXPECT_EQ(offsets_of(*carved), (std::vector<uint64_t>{4096, MiB + 65536, 3 * MiB + 4096}));
    // Two sectors of 512 bytes: just the bad ones are counted, not the readable half of the torn
    // record.
    EXPECT_EQ(carved->unreadable_bytes, 1024u);
    EXPECT_EQ(outlet.points.back().second, 4 * MiB);
    // A split read, not a sector-by-sector crawl over the whole piece.
    EXPECT_LT(dynamic_cast<test::FlakySource&>(*source.bytes).reads.load(), 60u);
}

TEST(ResidualCarving, BytesPastTheEndOfTheSourceCountAsUnreadableWithoutBeingRead) {
    MemoryVolume volume(2 * MiB);
    volume.plant(4096, test::planted_record(70, 5, "kept.txt"));
    // The memory goes on to 2 MiB, so it is the length given here, not a lack of bytes, that ends
    // the source.
    auto source = volume.source(MiB + 512);   // the volume claims 8 MiB, the source holds a little over 1 MiB
    RecordingOutlet outlet;
    auto carved = carve_mft_records_in_span(source, settings_for(8 * MiB), 0, 8 * MiB, 8 * MiB, CancelFlag(), outlet, 0);
    ASSERT_TRUE(carved.has_value());
    EXPECT_EQ(offsets_of(*carved), std::vector<uint64_t>{4096});
    EXPECT_EQ(carved->unreadable_bytes, 8 * MiB - (MiB + 512));
    // One read covers the first 1 MiB and one the 512 bytes left; the rest of the 8 MiB is added
    // to the count without a read.
    EXPECT_EQ(dynamic_cast<test::FlakySource&>(*source.bytes).reads.load(), 2u);
}

TEST(ResidualCarving, StopBetweenReadsEndsBeforeTheNextReadAndSendsNothingMore) {
    MemoryVolume volume(4 * MiB);
    for (uint32_t i = 0; i < 5; ++i) volume.plant(4096 + i * 1024, test::planted_record(70 + i, 5, "a.txt"));
    auto source = volume.source();
    CancelFlag cancel;
    RecordingOutlet outlet;
    // The first progress call comes after the first read, so the stop is already requested when
    // the loop would start its second.
    outlet.after_progress = [&] { cancel.request(); };
    auto carved = carve_mft_records_in_span(source, settings_for(4 * MiB), 0, 4 * MiB, 4 * MiB, cancel, outlet, 0);
    // A stop gives an error, not the records found so far. Five candidates are fewer than the
    // eight of a full batch, so none had been sent by then.
    ASSERT_FALSE(carved.has_value());
    EXPECT_EQ(carved.error().kind, RecoveryErrorKind::ScanStopped);
    EXPECT_EQ(dynamic_cast<test::FlakySource&>(*source.bytes).reads.load(), 1u);
    EXPECT_EQ(outlet.points.size(), 1u);
    EXPECT_TRUE(outlet.batches.empty());   // the 5 pending candidates are dropped
}

TEST(ResidualCarving, RangesAreCarvedInOrderWithProgressOverTheirLengths) {
    MemoryVolume volume(4 * MiB);
    volume.plant(8192, test::planted_record(70, 5, "outside.txt"));   // in no range
    volume.plant(MiB + 1024, test::planted_record(71, 5, "one.txt"));
    volume.plant(3 * MiB, test::planted_record(72, 5, "two.txt"));
    auto source = volume.source();
    RecordingOutlet outlet;
    // The ranges are given with the higher offset first, so the expected result shows that they
    // are taken in list order and not sorted. Each is an offset and a length.
    const std::vector<ByteRange> ranges{{3 * MiB, 512 * 1024}, {MiB, MiB}};
    auto carved = carve_mft_records_in_ranges(source, settings_for(4 * MiB), ranges, 4 * MiB, CancelFlag(), outlet, 3);
    ASSERT_TRUE(carved.has_value());
    EXPECT_EQ(offsets_of(*carved), (std::vector<uint64_t>{3 * MiB, MiB + 1024}));
    ASSERT_FALSE(outlet.points.empty());
    // Progress adds up the lengths, 512 KiB + 1 MiB, and leaves out the gaps between ranges. The
    // worker number 3 is passed through unchanged.
    EXPECT_EQ(outlet.points.back(), std::make_pair(uint64_t{3}, uint64_t{MiB + 512 * 1024}));
    // The count must not start again from 0 when the second range begins.
    for (size_t i = 1; i < outlet.points.size(); ++i) EXPECT_LE(outlet.points[i - 1].second, outlet.points[i].second);
}

TEST(ResidualCarving, TheRecordBudgetKeepsTheFirstRecordsAndSaysSo) {
    MemoryVolume volume(2 * MiB);
    for (uint32_t i = 0; i < 6; ++i) volume.plant(4096 + i * 1024, test::planted_record(70 + i, 5, "a.txt"));
    auto source = volume.source();
    RecordingOutlet outlet;
    ResidualCarveSettings settings = settings_for(2 * MiB);
    // With six records planted, the budget is used up by the one at 7168; those at 8192 and 9216
    // are left out.
    settings.record_budget = 4;
    auto carved = carve_mft_records_in_span(source, settings, 0, 2 * MiB, 2 * MiB, CancelFlag(), outlet, 0);
    ASSERT_TRUE(carved.has_value());
    EXPECT_EQ(offsets_of(*carved), (std::vector<uint64_t>{4096, 5120, 6144, 7168}));
    // Reaching the budget is a success with a flag, not an error, and the candidates still pending
    // are sent although they do not fill a batch.
    EXPECT_TRUE(carved->budget_reached);
    ASSERT_EQ(outlet.batches.size(), 1u);
    EXPECT_EQ(outlet.batches[0].size(), 4u);
}

}  // namespace
}  // namespace vtr
