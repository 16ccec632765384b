// Step 2 over real NTFS images: a volume quick-formatted over an older one, and a
// volume whose deleted file carries FILE records copied from that older $MFT.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "ntfs/mft_access.h"
#include "scan/ntfs_stages.h"
#include "ntfs_scan/residual_harness.h"
#include "ntfs_scan/step1_harness.h"

namespace vtr {
namespace {

struct FixtureRun {
    test::Step1Run image;   // opens the image and reads its boot sector
    test::RecordingSinks sinks;
    uint64_t live_records = 0;

    std::optional<AllocationBitmap> bitmap;

    // Opens the image; with `read_bitmap`, also its $Bitmap, as Step 0 does.
    bool open(const std::string& path, bool read_bitmap = false) {
        if (!image.open(path)) return false;
        auto estimate = estimate_mft_record_count(*image.reader, image.boot);
        EXPECT_TRUE(estimate.has_value());
        live_records = estimate.value_or(0);
        if (read_bitmap) {
            auto loaded = load_volume_bitmap(*image.reader, image.boot);
            EXPECT_TRUE(loaded.has_value() && loaded->has_value());
            if (loaded && *loaded) bitmap = std::move(**loaded);
        }
        return estimate.has_value() && (!read_bitmap || bitmap.has_value());
    }
    Result<std::vector<RecoverableFile>> full_volume(uint64_t workers = 1) {
        return scan_residual_mft_full_volume(image.volume, image.boot, false, 0, true, live_records, workers,
                                             CancelFlag(), sinks.progress(), sinks.merge(), sinks.hooks());
    }
};

std::map<std::string, const RecoverableFile*> by_path(const std::vector<RecoverableFile>& files) {
    std::map<std::string, const RecoverableFile*> map;
    for (const RecoverableFile& f : files) map.emplace(test::slash_path(f.path), &f);
    return map;
}

// The path a carved record can still show: below the deepest folder whose own
// record the format overwrote, the chain of parents ends.
std::string reachable_path(const std::string& path, const std::set<std::string>& lost_folders) {
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1))
        if (lost_folders.count(path.substr(0, cut))) return path.substr(cut);
    return path;
}

TEST(ResidualFixture, QuickFormattedVolumeGivesBackItsOldFilesWithNamesFoldersAndContent) {
    VTR_REQUIRE_FIXTURE(path, "ntfs-formatted.img");
    FixtureRun run;
    ASSERT_TRUE(run.open(path));
    auto found = run.full_volume();
    ASSERT_TRUE(found.has_value()) << fmt_recovery_error(found.error());
    std::map<uint64_t, const RecoverableFile*> by_number;
    for (const RecoverableFile& f : *found) by_number.emplace(f.record_number.value_or(0), &f);

    const auto manifest = test::read_manifest(path);
    std::set<std::string> lost_folders;
    for (const auto& entry : manifest)
        if (entry.is_folder() && entry.has_tag("record-overwritten")) lost_folders.insert(entry.path);

    size_t put_in = 0, intact = 0, found_intact = 0, full_paths = 0, content_tagged = 0, content_exact = 0;
    for (const auto& entry : manifest) {
        if (!entry.is_formatted() || entry.is_folder()) continue;
        ++put_in;
        if (!entry.has_tag("record-intact")) continue;
        ++intact;
        const auto hit = by_number.find(std::stoull(*entry.tag_value("mft")));
        ASSERT_NE(hit, by_number.end()) << entry.path << " has an intact record but was not found";
        ++found_intact;
        const RecoverableFile& file = *hit->second;
        const std::string expected_path = reachable_path(entry.path, lost_folders);
        EXPECT_EQ(test::slash_path(file.path), expected_path);
        full_paths += expected_path == entry.path;
        EXPECT_EQ(file.name, entry.path.substr(entry.path.rfind('/') + 1));
        EXPECT_EQ(file.source, DiscoverySource::MftCarved);
        EXPECT_EQ(file.size, entry.size) << entry.path;
        if (!entry.has_tag("content-intact")) continue;
        ++content_tagged;
        auto bytes = test::read_candidate(*run.image.reader, file);
        ASSERT_TRUE(bytes.has_value()) << entry.path;
        EXPECT_EQ(test::sha256_hex(*bytes), entry.sha256) << entry.path;
        content_exact += test::sha256_hex(*bytes) == entry.sha256;
    }
    std::cout << "[ residual ] quick-formatted volume: " << found_intact << " of " << put_in
              << " old files found by name (" << intact << " records survived the format), " << full_paths
              << " with their whole folder path; content byte-exact for " << content_exact << " of "
              << content_tagged << " content-intact files\n";
    EXPECT_EQ(found_intact, intact);
    EXPECT_GT(intact, put_in / 2);
    EXPECT_GE(full_paths, 20u);
    EXPECT_EQ(content_exact, content_tagged);
    // The new volume's own records lie in the live zone and are not carved.
    for (const RecoverableFile& f : *found) EXPECT_NE(test::slash_path(f.path), "/New/after-format.txt");
    EXPECT_TRUE(run.sinks.warnings.empty());
    EXPECT_FALSE(run.sinks.foreign_thread);
    EXPECT_GT(run.sinks.provisional_count(), 0u);
}

TEST(ResidualFixture, UnallocatedRangesOfTheFormattedVolumeHoldTheSameOldFiles) {
    VTR_REQUIRE_FIXTURE(path, "ntfs-formatted.img");
    FixtureRun run;
    ASSERT_TRUE(run.open(path, true));
    auto whole = run.full_volume();
    auto free_only = scan_residual_mft_unallocated(run.image.volume, run.image.boot, false, 0, true, run.live_records,
                                                   *run.bitmap, 4, CancelFlag(), run.sinks.progress(),
                                                   run.sinks.merge(), run.sinks.hooks());
    ASSERT_TRUE(whole.has_value() && free_only.has_value());
    const auto free_paths = by_path(*free_only);
    const auto whole_paths = by_path(*whole);
    // The free ranges are a part of the volume: they give nothing the whole-volume run
    // does not. The old records past the new $MFT's preallocated clusters lie there.
    for (const auto& [p, file] : free_paths) EXPECT_TRUE(whole_paths.count(p)) << p;
    EXPECT_LT(free_paths.size(), whole_paths.size());
    for (const char* old_file : {"/bob/Documents/letter-1.txt", "/Projects/mercury/data.bin"})
        EXPECT_TRUE(free_paths.count(old_file)) << old_file;
    EXPECT_GT(free_paths.size(), 30u);
    std::cout << "[ residual ] quick-formatted volume, free ranges only (the scan driver's choice with a bitmap): "
              << free_paths.size() << " old files, against " << whole_paths.size() << " over the whole volume\n";
}

TEST(ResidualFixture, RecordsCarriedInADeletedFilesDataAreFoundWithTheirOldPaths) {
    VTR_REQUIRE_FIXTURE(path, "ntfs-carried-records.img");
    VTR_REQUIRE_FIXTURE(source, "ntfs-formatted.img");
    FixtureRun run;
    ASSERT_TRUE(run.open(path));
    auto found = run.full_volume();
    ASSERT_TRUE(found.has_value());
    const auto paths = by_path(*found);

    uint64_t first = 0, last = 0;
    for (const auto& entry : test::read_manifest(path))
        if (auto held = entry.tag_value("holds-records"))
            std::sscanf(held->c_str(), "%lu-%lu", &first, &last);
    ASSERT_LT(first, last);
    size_t carried = 0, found_carried = 0;
    for (const auto& entry : test::read_manifest(source)) {
        const uint64_t number = std::stoull(entry.tag_value("mft").value_or("0"));
        if (number < first || number > last || entry.is_folder()) continue;
        ++carried;
        const auto hit = paths.find(entry.path);
        ASSERT_NE(hit, paths.end()) << entry.path << " (record " << number << ") was not carved";
        ++found_carried;
        EXPECT_EQ(hit->second->record_number, number);
        EXPECT_EQ(hit->second->size, entry.size);
    }
    std::cout << "[ residual ] carried records: " << found_carried << " of " << carried << " files found\n";
    EXPECT_GT(carried, 10u);
}

TEST(ResidualFixture, TheDriversStageCallCarvesTheFreeRangesAndFeedsTheInterimList) {
    VTR_REQUIRE_FIXTURE(path, "ntfs-formatted.img");
    FixtureRun run;
    ASSERT_TRUE(run.open(path, true));
    test::Step1Run& s = run.image;
    s.sink.steps.push_back(
        ScanStep{ScanStepKey::ResidualMft, "r", StepStatus::Pending, 0, std::nullopt, 0, std::nullopt});
    StageProgressContext progress{s.sink, s.overall, 1, s.total_units, s.discovered, 4};
    StageMergeContext merge{s.results, s.preview, &*run.bitmap, s.volume, s.options, 0, s.summary, s.warnings, s.sink,
                            s.discovered};
    const ResidualStageInput input{s.volume, s.boot, std::nullopt, true, run.live_records, &*run.bitmap, 4};
    auto found = run_residual_stage(input, CancelFlag(), progress, merge);
    ASSERT_TRUE(found.has_value());
    EXPECT_GT(found->size(), 30u);
    EXPECT_FALSE(s.preview.empty());
    EXPECT_LE(s.preview.size(), found->size());
    EXPECT_TRUE(s.warnings.empty());
    const ScanStep& step = s.sink.steps.back();
    EXPECT_EQ(step.status, StepStatus::Completed);
    EXPECT_EQ(step.scanned, step.total.value_or(0));
    const std::string line = step.message.value_or("");
    EXPECT_EQ(line.rfind("Step 2: 4 worker(s) scanning residual MFT records in unallocated ranges", 0), 0u) << line;
}

}  // namespace
}  // namespace vtr
