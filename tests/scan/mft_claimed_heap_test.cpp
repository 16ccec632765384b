// A $MFT record count that claims far more than the source holds (a damaged data
// size in record 0, a record limit past the source): the metadata step sizes the
// room it takes for records and candidates by what the source holds, so an 8 MiB
// image costs no buffer larger than itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "disk/partition_listing.h"
#include "scan/scan_driver.h"
#include "support/fixtures.h"
#include "support/largest_allocation.h"
#include "support/read_counter.h"

namespace vtr {
namespace {

using test::LargestAllocation;

struct ClaimCase {
    const char* name;
    const char* image;
    std::optional<uint64_t> max_mft_records;
};

TEST(MftClaimedHeap, NoBufferOfTheMetadataStepOutgrowsTheSource) {
    const ClaimCase cases[] = {
        // Record 0 claims a $MFT of 2^62 bytes.
        {"data size 2^62", "ntfs-mft0-huge.img", std::nullopt},
        // Sizes of exabytes and no runs.
        {"sizes and runs", "ntfs-mft0-both.img", std::nullopt},
        // No runs, and a record limit of 2^40 records.
        {"limit past the source", "ntfs-mft0-pairs.img", 1ULL << 40},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        VTR_REQUIRE_FIXTURE(image, c.image);
        auto volumes = list_partitions_in_image(image);
        ASSERT_TRUE(volumes.has_value() && !volumes->empty());
        VolumeInfo volume = volumes->front();
        volume.fs_type = "NTFS";
        const ScanOptions options{true, false, false, c.max_mft_records, std::nullopt, std::nullopt, false};
        ScanSink sink{"scan-h", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
        for (ScanStepKey key : {ScanStepKey::VolumeInfo, ScanStepKey::Metadata, ScanStepKey::ResidualMft,
                                ScanStepKey::Signature})
            sink.steps.push_back(ScanStep{key, std::string(scan_step_label(key)), StepStatus::Pending, 0, {}, 0, {}});
        Result<ScanReport> outcome = fail(RecoveryError::io("not run"));
        size_t largest = 0;
        uint64_t reads = 0;
        {
            // A count the source cannot hold would also be read for ever, one failed
            // read per record: past a few thousand reads the scan is stopped.
            const CancelFlag cancel = new_cancel_flag();
            test::ReadCounter counter(volume.id, 4000, cancel);
            LargestAllocation measure;
            outcome = run_volume_scan(volume, options, cancel, sink);
            largest = measure.bytes();
            reads = counter.reads();
        }
        EXPECT_GT(reads, 0u);
        EXPECT_LE(reads, 4000u);
        ASSERT_TRUE(outcome.has_value()) << fmt_recovery_error(outcome.error());
        EXPECT_LE(largest, std::filesystem::file_size(image));
        EXPECT_EQ(outcome->warnings.size(), 1u) << ::testing::PrintToString(outcome->warnings);
    }
}

}  // namespace
}  // namespace vtr
