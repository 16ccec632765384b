// The two coordinators over sparse image files of 160 MiB and more: when they carve
// inline and when on workers, how work is split, how final paths use every worker's
// directories, and what a failed worker, a read error or the stop flag costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "ntfs_scan/residual_harness.h"
#include "parallel/tasks.h"

namespace vtr {
namespace {

constexpr uint64_t MiB = 1ULL << 20;
constexpr uint64_t VOLUME = 160 * MiB;   // above the 128 MiB threshold: 4 shares of 40 MiB

// An opener that remembers which worker indices opened the volume.
struct CountingOpener {
    test::FlakyOpener flaky;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::multiset<uint64_t>> opened = std::make_shared<std::multiset<uint64_t>>();

    SourceOpener opener() const {
        return [inner = flaky.opener(), mutex = mutex, opened = opened](const VolumeInfo& v, uint64_t worker) {
            {
                std::lock_guard lock(*mutex);
                opened->insert(worker);
            }
            return inner(v, worker);
        };
    }
    std::multiset<uint64_t> workers() const {
        std::lock_guard lock(*mutex);
        return *opened;
    }
};

struct Volume {
    test::SparseImage image{VOLUME};
    NtfsBootSector boot = test::planted_geometry(VOLUME);
    test::RecordingSinks sinks;
    CountingOpener opener;

    Result<std::vector<RecoverableFile>> full(uint64_t workers, std::optional<uint64_t> limit = {},
                                              const CancelFlag& cancel = CancelFlag()) {
        return scan_residual_mft_full_volume(image.volume(), boot, limit.has_value(), limit.value_or(0), false, 0,
                                             workers, cancel, sinks.progress(), sinks.merge(),
                                             sinks.hooks(opener.opener()));
    }
    Result<std::vector<RecoverableFile>> free_ranges(const std::vector<ByteRange>& ranges, uint64_t workers) {
        AllocationBitmap bitmap = new_allocation_bitmap(VOLUME / 4096, 4096, 0, true);
        for (const ByteRange& r : ranges)
            for (uint64_t unit = r.start / 4096; unit < (r.start + r.len) / 4096; ++unit)
                set_unit_allocated(bitmap, unit, false);
        return scan_residual_mft_unallocated(image.volume(), boot, false, 0, false, 0, bitmap, workers, CancelFlag(),
                                             sinks.progress(), sinks.merge(), sinks.hooks(opener.opener()));
    }
};

std::vector<std::string> paths_of(const std::vector<RecoverableFile>& files) {
    std::vector<std::string> paths;
    for (const RecoverableFile& f : files) paths.push_back(f.path);
    return paths;
}

TEST(ResidualThreads, FourWorkersSplitTheVolumeAndFinalPathsUseEveryWorkersFolders) {
    Volume v;
    const uint64_t share = VOLUME / 4;
    v.image.plant(4096, test::planted_record(200, 300, "early.txt"));                 // its folder comes later
    v.image.plant(share - 300, test::planted_record(201, 5, "cross-0-1.txt"));        // crosses shares 0 and 1
    v.image.plant(2 * share + 8192, test::planted_record(202, 5, "open.txt", false, true));   // in use
    v.image.plant(3 * share + 4096, test::planted_record(300, 5, "Later", true));      // folder in share 3
    v.image.plant(VOLUME - 1024, test::planted_record(203, 300, "last.txt"));         // the volume's last KiB
    auto found = v.full(4);
    ASSERT_TRUE(found.has_value()) << fmt_recovery_error(found.error());
    EXPECT_EQ(v.opener.workers(), (std::multiset<uint64_t>{0, 1, 2, 3}));
    // Worker 0's records first; the folder gives no candidate; the in-use record only a final one.
    EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"\\Later\\early.txt", "\\cross-0-1.txt", "\\open.txt",
                                                          "\\Later\\last.txt"}));
    std::set<std::string> provisional;
    for (const auto& batch : v.sinks.batches)
        for (const auto& f : batch) provisional.insert(f.path);
    EXPECT_EQ(provisional, (std::set<std::string>{"\\early.txt", "\\cross-0-1.txt", "\\Later\\last.txt"}));
    EXPECT_FALSE(v.sinks.foreign_thread);
    ASSERT_FALSE(v.sinks.points.empty());
    EXPECT_EQ(v.sinks.points.back(), std::make_pair(VOLUME, VOLUME));
    for (size_t i = 1; i < v.sinks.points.size(); ++i) EXPECT_LE(v.sinks.points[i - 1].first, v.sinks.points[i].first);
    EXPECT_TRUE(v.sinks.warnings.empty());
}

TEST(ResidualThreads, InlineOrOnWorkersByWorkerCountAndBytesToCarve) {
    struct Case {
        const char* name;
        uint64_t requested;
        std::optional<uint64_t> limit;
        std::multiset<uint64_t> opened;
    };
    const Case cases[] = {
        {"one worker asked for", 1, std::nullopt, {0}},
        {"below 128 MiB", 4, 127 * MiB, {0}},
        {"exactly 128 MiB, two workers", 2, 128 * MiB, {0, 1}},
        {"three workers", 3, std::nullopt, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v;
        v.image.plant(100 * MiB, test::planted_record(70, 5, "a.txt"));
        auto found = v.full(c.requested, c.limit);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->size(), 1u);
        EXPECT_EQ(v.opener.workers(), c.opened);
        EXPECT_EQ(v.sinks.points.back().first, c.limit.value_or(VOLUME));
    }
}

TEST(ResidualThreads, UnallocatedRangesGoToTheLeastLoadedWorker) {
    Volume v;
    const std::vector<ByteRange> ranges{{0, 10 * MiB}, {20 * MiB, 70 * MiB}, {100 * MiB, 60 * MiB}};
    v.image.plant(4096, test::planted_record(70, 5, "a.txt"));
    v.image.plant(20 * MiB + 4096, test::planted_record(71, 5, "b.txt"));
    v.image.plant(100 * MiB + 4096, test::planted_record(72, 5, "c.txt"));
    v.image.plant(95 * MiB, test::planted_record(73, 5, "allocated.txt"));
    // Two workers: range 0 to bucket 0, range 1 to bucket 1, range 2 back to bucket 0.
    auto found = v.free_ranges(ranges, 2);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"\\a.txt", "\\c.txt", "\\b.txt"}));
    EXPECT_EQ(v.opener.workers(), (std::multiset<uint64_t>{0, 1}));
    EXPECT_EQ(v.sinks.points.back(), std::make_pair(140 * MiB, 140 * MiB));

    Volume one;   // a single free range is carved inline whatever the worker count
    one.image.plant(20 * MiB + 4096, test::planted_record(71, 5, "b.txt"));
    auto single = one.free_ranges({{10 * MiB, 140 * MiB}}, 4);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(paths_of(*single), std::vector<std::string>{"\\b.txt"});
    EXPECT_EQ(one.opener.workers(), std::multiset<uint64_t>{0});

    Volume none;   // nothing free: the volume is not opened
    auto empty = none.free_ranges({}, 4);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(none.opener.workers().empty());
    EXPECT_EQ(none.sinks.points, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
}

TEST(ResidualThreads, AFailedWorkerCostsItsShareAndAWarningNotTheOthersRecords) {
    struct Case {
        const char* name;
        test::FlakyOpener flaky;
        const char* warning_part;
    };
    const uint64_t share = VOLUME / 4;
    test::FlakyOpener refuse;
    refuse.refuse = {2};
    test::FlakyOpener poison;
    poison.poisoned = {{2 * share + MiB, 2 * share + MiB + 512}};
    poison.poison_workers = {2};
    const Case cases[] = {
        {"worker 2 cannot open the volume", refuse, "Residual MFT worker 2 failed"},
        {"worker 2 throws", poison, "parallel residual MFT worker panicked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v;
        v.opener.flaky = c.flaky;
        for (uint64_t i = 0; i < 4; ++i)
            v.image.plant(i * share + 8 * MiB, test::planted_record(70 + i, 5, "f" + std::to_string(i) + ".txt"));
        auto found = v.full(4);
        ASSERT_TRUE(found.has_value()) << fmt_recovery_error(found.error());
        EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"\\f0.txt", "\\f1.txt", "\\f3.txt"}));
        ASSERT_EQ(v.sinks.warnings.size(), 1u);
        EXPECT_NE(v.sinks.warnings[0].find(c.warning_part), std::string::npos) << v.sinks.warnings[0];
    }

    Volume inline_run;   // inline, a throwing read is an error of the step, not the end of the program
    inline_run.opener.flaky.poisoned = {{MiB, MiB + 512}};
    auto thrown = inline_run.full(1);
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(fmt_recovery_error(thrown.error()),
              "Invalid NTFS structure: residual MFT carving failed unexpectedly");

    Volume all;   // no worker carved: the step fails with the lowest worker's error
    all.opener.flaky.refuse = {0, 1, 2, 3};
    auto failed = all.full(4);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, RecoveryErrorKind::AdminRequired);
}

// Through the thread helper's seam: a worker refused a thread carves its share on the
// coordinator's thread (nothing lost, one warning); one whose task throws before its
// body costs its share and says so, and the relay still ends.
TEST(ResidualThreads, ARefusedOrThrowingWorkerThreadCostsAWarningNeverTheProcess) {
    struct Case {
        const char* name;
        TaskSeam seam;
        std::vector<std::string> paths;
        const char* warning_part;
    };
    const Case cases[] = {
        {"thread 2 refused", TaskSeam{[](size_t i) { return i == 2; }, {}},
         {"\\f0.txt", "\\f1.txt", "\\f2.txt", "\\f3.txt"},
         "Residual MFT record scan could not start 1 worker thread(s); their shares were carved on the scan's own "
         "thread"},
        {"task 2 throws", TaskSeam{{}, [](size_t i) { return i == 2; }},
         {"\\f0.txt", "\\f1.txt", "\\f3.txt"},
         "Residual MFT worker 2 failed, so its share of the volume was not carved: Invalid NTFS structure: parallel "
         "residual MFT worker panicked"},
    };
    const uint64_t share = VOLUME / 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v;
        for (uint64_t i = 0; i < 4; ++i)
            v.image.plant(i * share + 8 * MiB, test::planted_record(70 + i, 5, "f" + std::to_string(i) + ".txt"));
        ScopedTaskSeam seam(c.seam);
        auto found = v.full(4);
        ASSERT_TRUE(found.has_value()) << fmt_recovery_error(found.error());
        EXPECT_EQ(paths_of(*found), c.paths);
        EXPECT_EQ(v.sinks.warnings, std::vector<std::string>{c.warning_part});
        EXPECT_FALSE(v.sinks.foreign_thread);
    }
}

TEST(ResidualThreads, UnreadableSectorsInAShareCostAWarningWithTheirByteCount) {
    Volume v;
    const uint64_t share = VOLUME / 4;
    v.opener.flaky.bad = {{share + 5 * MiB, share + 5 * MiB + 1536}};
    v.image.plant(share + 5 * MiB - 4096, test::planted_record(70, 5, "before.txt"));
    v.image.plant(share + 6 * MiB, test::planted_record(71, 5, "after.txt"));
    v.image.plant(3 * share, test::planted_record(72, 5, "other.txt"));
    auto found = v.full(4);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"\\before.txt", "\\after.txt", "\\other.txt"}));
    ASSERT_EQ(v.sinks.warnings.size(), 1u);
    EXPECT_EQ(v.sinks.warnings[0], "Residual MFT record scan could not read 1536 bytes (1.5 KB); they were skipped");
}

TEST(ResidualThreads, StopDuringAThreadedRunEndsEveryWorkerBeforeItsNextRead) {
    Volume v;
    for (uint64_t at = 4096; at < VOLUME; at += 3 * MiB) v.image.plant(at, test::planted_record(70, 5, "x.txt"));
    CancelFlag cancel;
    v.opener.flaky.watched = cancel;
    v.sinks.on_progress = [&] {
        if (v.sinks.points.size() >= 8) cancel.request();
    };
    const auto started = std::chrono::steady_clock::now();
    auto found = v.full(4, std::nullopt, cancel);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, RecoveryErrorKind::ScanStopped);
    // A worker may finish the read it was in when the flag rose, and start no other.
    EXPECT_LE(v.opener.flaky.reads_after_stop->load(), 4u);
    EXPECT_LT(v.sinks.points.size(), 160u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(ResidualThreads, TheRecordBudgetIsSharedByTheWorkersAndCostsAWarning) {
    struct Case {
        const char* name;
        std::vector<uint64_t> shares;   // the share of each planted group of 3 records
    };
    // An old $MFT lies in one share: its records may use what the other shares leave.
    const Case cases[] = {
        {"three records in every share", {0, 1, 2, 3}},
        {"twelve records in the first share", {0, 0, 0, 0}},
    };
    const uint64_t share = VOLUME / 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v;
        for (size_t g = 0; g < c.shares.size(); ++g)
            for (uint32_t k = 0; k < 3; ++k)
                v.image.plant(c.shares[g] * share + 4096 + (g * 3 + k) * 1024,
                              test::planted_record(70 + k, 5, "g" + std::to_string(g) + ".txt"));
        ResidualHooks hooks = v.sinks.hooks(v.opener.opener());
        hooks.record_budget = 8;
        auto found = scan_residual_mft_full_volume(v.image.volume(), v.boot, false, 0, false, 0, 4, CancelFlag(),
                                                   v.sinks.progress(), v.sinks.merge(), hooks);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(v.opener.workers(), (std::multiset<uint64_t>{0, 1, 2, 3}));
        EXPECT_EQ(found->size(), 8u);
        EXPECT_EQ(v.sinks.warnings, std::vector<std::string>{"Residual MFT record scan kept its limit of 8 records; "
                                                             "the bytes after the last record kept were not carved"});
    }
}

TEST(ResidualThreads, AnEmptyVolumeIsOpenedButNothingIsReadOrReported) {
    Volume v;
    v.boot.total_sectors = 0;
    auto found = v.full(4);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(v.opener.workers(), std::multiset<uint64_t>{0});
    EXPECT_TRUE(v.sinks.points.empty());
}

}  // namespace
}  // namespace vtr
