// Whole scans of FAT12/16/32, exFAT and ext2/3/4 images: the metadata step lists the
// deleted files, recovery writes them byte-exact, and the signature step gets the
// volume's allocation map (it carves instead of skipping).
#include <gtest/gtest.h>

#include <filesystem>

#include "disk/partition_listing.h"
#include "fixtures/tsk_checks.h"
#include "recover/recover_files.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

// Runs one scan per image and checks the report against the image's manifest, which is the ground
// truth for names, sizes and hashes. The scan's sink shares a progress map with the test, so step
// states can be read back once the scan returns. Each manifest entry that survives the filters is
// then looked up among the results and recovered by its id, so recovery depends on the report the
// scan produced.
struct FamilyCase {
    const char* image;
    bool fat_names;
    bool journal;  // files deleted by the kernel come back too
};

class FamilyScan : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyScan, ListsDeletedFilesRecoversThemByteExactAndCarvesWithTheMap) {
    VTR_REQUIRE_FIXTURE(image, GetParam().image);
    auto volumes = list_partitions_in_image(image);
    ASSERT_TRUE(volumes.has_value() && !volumes->empty());
    const ScanOptions options{true, false, true, std::nullopt, std::nullopt, std::nullopt, false};
    ScanSink sink{"scan-family", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    // Signature goes last because the check after the scan reads the carving step as steps.back().
    for (ScanStepKey key : {ScanStepKey::VolumeInfo, ScanStepKey::Metadata, ScanStepKey::Signature})
        sink.steps.push_back(ScanStep{key, std::string(scan_step_label(key)), StepStatus::Pending, 0, {}, 0, {}});
    const auto report = run_volume_scan(volumes->front(), options, new_cancel_flag(), sink);
    ASSERT_TRUE(report.has_value()) << fmt_recovery_error(report.error());
    // The map was handed over: no warning says carving was skipped.
    for (const std::string& w : report->warnings) EXPECT_EQ(w.find("skipped"), std::string::npos) << w;
    const auto& steps = sink.progress->entries.at(sink.scan_id).steps;
    EXPECT_EQ(steps.back().status, StepStatus::Completed);

    // The image name in the path gives each parameter its own folder, so cases running at the same
    // time don't delete each other's output.
    const std::string out = std::string(VTR_BINARY_DIR) + "/family-scan-" + GetParam().image;
    std::filesystem::remove_all(out);
    int recovered = 0;
    for (const test::ManifestEntry& want : test::read_manifest(image)) {
        if (!want.is_deleted() || want.is_folder() || want.has_tag("overwritten")) continue;
        // Without a journal nothing ties the file to its old path, so only the ext3 and ext4 rows
        // must find these entries.
        if (want.has_tag("name-gone") && !GetParam().journal) continue;
        if (test::is_noise_path(want.path)) continue;  // temporary files are left out as noise
        SCOPED_TRACE(want.path);
        const RecoverableFile* found = nullptr;
        // There is no break, so if several results match, the last one is recovered. Carved
        // results are passed over even when their path matches, since the metadata step must be
        // what found the file.
        for (const RecoverableFile& f : report->results) {
            std::string path = f.path;
            std::replace(path.begin(), path.end(), '\\', '/');
            const bool same = GetParam().fat_names ? test::fat_deleted_name_matches(want.path, path) : want.path == path;
            if (same && f.source != DiscoverySource::Signature) found = &f;
        }
        // A missing file fails the test but the loop goes on, so one run shows every entry not
        // listed.
        if (found == nullptr) {
            ADD_FAILURE() << "not listed";
            continue;
        }
        const auto outcome = recover_files(*report, {found->id}, out, {});
        ASSERT_TRUE(outcome.has_value()) << fmt_recovery_error(outcome.error());
        ASSERT_EQ(outcome->recovered.size(), 1u) << found->id;
        EXPECT_EQ(outcome->recovered[0].sha256, want.sha256) << found->id;
        EXPECT_EQ(outcome->recovered[0].bytes_written, want.size) << found->id;
        ++recovered;
    }
    // If the filters dropped every entry, the loop would check nothing and still pass; this floor
    // prevents that.
    EXPECT_GE(recovered, 5);
    std::filesystem::remove_all(out);
}

// gtest allows only letters, digits and underscores in these names, so "fat12.img" can't be used
// with its dot.
INSTANTIATE_TEST_SUITE_P(Fixtures, FamilyScan,
                         ::testing::Values(FamilyCase{"fat12.img", true, false}, FamilyCase{"fat16.img", true, false},
                                           FamilyCase{"fat32.img", true, false}, FamilyCase{"exfat.img", false, false},
                                           FamilyCase{"ext2.img", false, false}, FamilyCase{"ext3.img", false, true},
                                           FamilyCase{"ext4.img", false, true}),
                         [](const auto& info) { return test::image_test_name(info.param.image); });

}  // namespace
}  // namespace vtr
