// The scan driver over real images: the order of its steps, their last states, its
// warnings and where it stops.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "disk/partition_listing.h"
#include "refine/interim_report.h"
#include "scan/driver_state.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

using namespace vtr;

namespace {

struct Scan {
    ScanSink sink;
    Result<ScanReport> outcome = fail(RecoveryError::io("not run"));

    ScanProgress progress() const { return sink.progress->entries.at(sink.scan_id); }
    const ScanStep* step(ScanStepKey key) const {
        for (const auto& s : sink.progress->entries.at(sink.scan_id).steps)
            if (s.key == key) return &s;
        return nullptr;
    }
};

ScanSink new_sink(const ScanOptions& options) { return test::new_scan_sink(options); }

ScanOptions all_on() { return ScanOptions{true, true, true, std::nullopt, std::nullopt, std::nullopt, false}; }

using test::image_volume;

Scan scan(VolumeInfo volume, const ScanOptions& options, bool stop_first = false,
          std::chrono::steady_clock::duration progress_interval = std::chrono::milliseconds(4)) {
    Scan s{new_sink(options)};
    s.sink.progress_interval = progress_interval;
    const CancelFlag flag = new_cancel_flag();
    if (stop_first) request_cancel(flag);
    s.outcome = run_volume_scan(std::move(volume), options, flag, s.sink);
    return s;
}

}  // namespace

TEST(ScanDriver, NtfsScanEndsWithTheFinalLineOnTheFirstStep) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    const Scan s = scan(image_volume(image), all_on());
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    const ScanReport& report = *s.outcome;
    EXPECT_EQ(report.id, "scan-42");
    EXPECT_TRUE(report.boot_sector.has_value());
    ASSERT_TRUE(report.completed_ms.has_value());
    EXPECT_LE(report.started_ms, *report.completed_ms);
    const ScanProgress p = s.progress();
    EXPECT_EQ(p.stage, ScanStage::Completed);
    EXPECT_EQ(p.message, "Scan complete");
    ASSERT_TRUE(p.total_records.has_value());
    EXPECT_EQ(p.scanned_records, *p.total_records);
    EXPECT_EQ(p.discovered_files, report.results.size());
    EXPECT_EQ(s.step(ScanStepKey::Metadata)->status, StepStatus::Completed);
    EXPECT_EQ(s.step(ScanStepKey::ResidualMft)->status, StepStatus::Completed);
    // The last interim report holds the same candidates, under the same id, unfinished.
    const auto& interim = s.sink.reports->entries.at("scan-42");
    EXPECT_EQ(interim->id, "scan-42");
    EXPECT_FALSE(interim->completed_ms.has_value());
    EXPECT_EQ(interim->results, report.results);
}

TEST(ScanDriver, FatVolumeSkipsTheResidualStepAndSaysWhy) {
    VTR_REQUIRE_FIXTURE(image, "fat32.img");
    const Scan s = scan(image_volume(image), all_on());
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    ASSERT_FALSE(s.outcome->warnings.empty());
    EXPECT_EQ(s.outcome->warnings[0], "FAT does not use MFT; residual MFT scan skipped");
    EXPECT_FALSE(s.outcome->boot_sector.has_value());
    // Skipped, not swept to Completed by the signature step's first line.
    EXPECT_EQ(s.step(ScanStepKey::ResidualMft)->status, StepStatus::Skipped);
    EXPECT_EQ(s.step(ScanStepKey::Metadata)->status, StepStatus::Completed);
    EXPECT_EQ(s.step(ScanStepKey::Metadata)->message.value_or(""),
              "FAT deleted directory entry scan complete, " + std::to_string(s.outcome->results.size()) +
                  " candidates total");
}

TEST(ScanDriver, FileSystemWithoutParserWarnsAndSkipsCarving) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    VolumeInfo volume = image_volume(image);
    volume.fs_type = "ZFS";
    ScanOptions options = all_on();
    options.raw_mft_scan = false;
    const Scan s = scan(volume, options);
    ASSERT_TRUE(s.outcome.has_value());
    EXPECT_EQ(s.outcome->warnings,
              (std::vector<std::string>{"ZFS has no metadata recovery parser yet; enable file signature scan",
                                        "ZFS does not yet support allocation filtering for signature scan; candidates "
                                        "skipped to avoid mixing in non-deleted files"}));
    EXPECT_EQ(s.step(ScanStepKey::Signature)->status, StepStatus::Skipped);

    options.signature_scan = false;
    const Scan quiet = scan(volume, options);
    ASSERT_TRUE(quiet.outcome.has_value());
    EXPECT_EQ(quiet.outcome->warnings,
              (std::vector<std::string>{"ZFS has no metadata recovery parser yet; enable file signature scan",
                                        "File signature scan is disabled; the current file system will not produce "
                                        "recovery candidates"}));
}

TEST(ScanDriver, EndsWithTheErrorThatStoppedIt) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    const Scan stopped = scan(image_volume(image), all_on(), true);
    ASSERT_FALSE(stopped.outcome.has_value());
    EXPECT_EQ(stopped.outcome.error().kind, RecoveryErrorKind::ScanStopped);
    EXPECT_EQ(stopped.progress().message, "Step 0: reading volume information");
    EXPECT_FALSE(stopped.progress().total_records.has_value());
    EXPECT_TRUE(stopped.sink.reports->entries.empty());

    VolumeInfo unsupported = image_volume(image);
    unsupported.is_read_only_scan_supported = false;
    const Scan refused = scan(unsupported, all_on());
    ASSERT_FALSE(refused.outcome.has_value());
    EXPECT_EQ(refused.outcome.error().kind, RecoveryErrorKind::UnsupportedFileSystem);
    EXPECT_EQ(fmt_recovery_error(refused.outcome.error()),
              "This file system does not currently support read-only scanning: the volume record marks its file "
              "system \"NTFS\" as not scannable");
    unsupported.fs_type = "btrfs";
    EXPECT_EQ(fmt_recovery_error(scan(unsupported, all_on()).outcome.error()),
              "This file system does not currently support read-only scanning: the file system \"btrfs\" is not one "
              "the scans read (NTFS, FAT12/16/32, exFAT, ext2/3/4)");

    ScanSink sink = new_sink(all_on());
    auto missing = start_volume_scan("/no/such/volume", all_on(), new_cancel_flag(), sink);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_recovery_error(missing.error()), "Selected volume not found: /no/such/volume");
    EXPECT_TRUE(sink.progress->entries.empty());
}

TEST(ScanDriver, RecordLimitSetsTheMetadataStepTotal) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    struct Case {
        std::optional<uint64_t> limit;
        uint64_t step_total;
    };
    // A limit of 0 still counts one record for the step; no limit counts the MFT's records.
    const Case cases[] = {{0, 1}, {7, 7}};
    for (const auto& c : cases) {
        ScanOptions options{true, false, false, c.limit, std::nullopt, std::nullopt, false};
        const Scan s = scan(image_volume(image), options);
        ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
        const ScanStep* metadata = s.step(ScanStepKey::Metadata);
        ASSERT_NE(metadata, nullptr);
        EXPECT_EQ(metadata->total, c.step_total);
        EXPECT_EQ(metadata->status, StepStatus::Completed);
    }
    const Scan unlimited = scan(image_volume(image), ScanOptions{true, false, false, std::nullopt, std::nullopt,
                                                                 std::nullopt, false});
    ASSERT_TRUE(unlimited.outcome.has_value());
    EXPECT_GT(unlimited.step(ScanStepKey::Metadata)->total.value_or(0), 16u);
    EXPECT_NE(unlimited.step(ScanStepKey::Metadata)->total, 1000000u);
}

namespace {

// A copy of `image` whose $Bitmap record (record 6) fails its update-sequence check.
std::string copy_with_torn_bitmap_record(const std::string& image) {
    const std::string copy = std::string(VTR_BINARY_DIR) + "/driver-torn-bitmap.img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    std::array<unsigned char, 512> boot{};
    file.read(reinterpret_cast<char*>(boot.data()), boot.size());
    const uint64_t bytes_per_sector = boot[11] | (boot[12] << 8);
    uint64_t mft_lcn = 0;
    for (int i = 7; i >= 0; --i) mft_lcn = (mft_lcn << 8) | boot[48 + i];
    const uint64_t record_6 = mft_lcn * bytes_per_sector * boot[13] + 6 * 1024;
    file.seekp(static_cast<std::streamoff>(record_6 + 510));  // the first sector's check bytes
    file.write("\xDE\xAD", 2);
    return copy;
}

}  // namespace

TEST(ScanDriver, UnreadableBitmapFallsBackToTheWholeVolumeAndSkipsCarving) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    const std::string torn = copy_with_torn_bitmap_record(image);
    const Scan s = scan(image_volume(torn), all_on());
    std::filesystem::remove(torn);
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    const auto& warnings = s.outcome->warnings;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Failed to read NTFS $Bitmap; deep scan will fall back to sequential full-volume "
                                "ranges: Invalid NTFS structure: ",
                                0),
              0u)
        << warnings[0];
    EXPECT_EQ(warnings[1],
              "Unable to read NTFS $Bitmap; file signature candidates skipped to avoid mixing in non-deleted files");
    EXPECT_EQ(s.step(ScanStepKey::ResidualMft)->status, StepStatus::Completed);
    EXPECT_EQ(s.step(ScanStepKey::Signature)->status, StepStatus::Skipped);
    EXPECT_EQ(s.step(ScanStepKey::Signature)->message.value_or(""),
              "Step 3: file signature scan skipped because allocation bitmaps could not be read, avoiding non-deleted "
              "files");
    // The deleted files of the image are still found by the metadata scan.
    size_t deleted = 0;
    for (const auto& f : s.outcome->results) deleted += f.state == FileState::Deleted;
    EXPECT_GE(deleted, 3u);
}

TEST(ScanDriver, SignatureLimitBeyondTheVolumeSetsTheRangeNotTheScannableSpace) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    const uint64_t one_gib = 1073741824;  // far beyond the image
    const Scan s = scan(image_volume(image), ScanOptions{false, false, true, std::nullopt, std::nullopt, one_gib, false});
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    // 1 GiB is 256 units of 4 MiB, whatever the volume's size.
    EXPECT_EQ(s.progress().total_records, 256u);
    EXPECT_EQ(s.progress().scanned_records, 256u);
    const ScanStep* signature = s.step(ScanStepKey::Signature);
    ASSERT_NE(signature, nullptr);
    ASSERT_TRUE(signature->total.has_value());
    EXPECT_LT(*signature->total, one_gib);  // the scannable space stays bounded by the bitmap
    EXPECT_NE(signature->message.value_or("").find("File signature scan complete, scanned "), std::string::npos)
        << signature->message.value_or("");
}

TEST(ScanDriver, CarveWorkerCount) {
    VolumeInfo ssd;
    ssd.media_kind = StorageMediaKind::Ssd;
    VolumeInfo hdd;
    hdd.media_kind = StorageMediaKind::Hdd;
    VolumeInfo unknown;
    struct Case {
        uint64_t bytes;
        const VolumeInfo& volume;
        unsigned parallelism;  // hardware threads; 0: the system cannot tell
        uint64_t expected;
    };
    const Case cases[] = {
        {134217727, ssd, 8, 1},     // below 128 MiB: one
        {134217728, ssd, 8, 4},     // at most 4
        {134217728, ssd, 2, 2},     // no more than the machine has
        {134217728, ssd, 1, 1},
        {134217728, ssd, 0, 2},     // unknown: two
        {1ULL << 40, hdd, 8, 1},    // a spinning disk is read by one
        {1ULL << 40, unknown, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_carve_worker_count(c.bytes, c.volume, c.parallelism), c.expected)
            << c.bytes << " bytes, " << c.parallelism << " threads";
}

// Whatever the stages' merges published while they ran (ntfs-features publishes
// several interim reports in its metadata stage, into reused buffers), the report
// left in the map when the scan ends is the final one without its end time.
TEST(ScanDriver, TheLastInterimReportIsTheFinalReportUnfinished) {
    for (const char* name : {"ntfs-basic.img", "ntfs-features.img", "fat32.img"}) {
        SCOPED_TRACE(name);
        VTR_REQUIRE_FIXTURE(image, name);
        const Scan s = scan(image_volume(image), all_on());
        ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
        ScanReport expected = *s.outcome;
        expected.completed_ms.reset();
        EXPECT_EQ(*s.sink.reports->entries.at("scan-42"), expected);
        EXPECT_EQ(s.progress().discovered_files, expected.results.size());
    }
}

// A scan job keeps the report shared: the driver's last interim report becomes the
// final one in place. It must be exactly the report a plain scan returns, on every
// family and with Step 1 alone as with every step, and the map must hold that very
// report, ended, with the progress counting its candidates.
TEST(ScanDriver, ASharedScanEndsItsLastReportInPlaceAsThePlainScanReports) {
    const ScanOptions step_one = test::scan_options(true, false, false);
    for (const char* name : {"ntfs-basic.img", "ntfs-features.img", "fat32.img"}) {
        for (const ScanOptions& options : {all_on(), step_one}) {
            SCOPED_TRACE(std::string(name) + (options.raw_mft_scan ? " every step" : " Step 1"));
            VTR_REQUIRE_FIXTURE(image, name);
            const Scan plain = scan(image_volume(image), options);
            ASSERT_TRUE(plain.outcome.has_value()) << fmt_recovery_error(plain.outcome.error());
            ScanSink sink = new_sink(options);
            const auto shared = run_volume_scan_shared(image_volume(image), options, new_cancel_flag(), sink);
            ASSERT_TRUE(shared.has_value()) << fmt_recovery_error(shared.error());
            const std::shared_ptr<const ScanReport>& report = *shared;
            EXPECT_EQ(sink.reports->entries.at("scan-42"), report);
            ASSERT_TRUE(report->completed_ms.has_value());
            EXPECT_LE(report->started_ms, *report->completed_ms);
            ScanReport same_times = *report;
            same_times.started_ms = plain.outcome->started_ms;
            same_times.completed_ms = plain.outcome->completed_ms;
            EXPECT_EQ(same_times, *plain.outcome);
            const ScanProgress& p = sink.progress->entries.at("scan-42");
            EXPECT_EQ(p.stage, ScanStage::Completed);
            EXPECT_EQ(p.discovered_files, report->results.size());
            EXPECT_EQ(p, plain.progress());
        }
    }
}

// Whether the driver's last report is ended in place or a final one is built apart,
// the final list is the same, the completing line counts it, and a report a reader
// still holds is never changed under it.
TEST(ScanDriver, TheFinalReportIsTheStoredOneOnlyWhenNothingElseHoldsIt) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    VolumeInfo volume = image_volume(image);
    auto reader = open_volume_reader(volume);
    ASSERT_TRUE(reader.has_value());
    const ScanOptions options = all_on();
    struct Case {
        const char* name;
        bool reader_holds;
        bool grew_since;  // a candidate added after the driver's last report
        bool in_place;
    };
    const Case cases[] = {
        {"held by nobody", false, false, true},
        {"held by a reader", true, false, false},
        {"grown since, published again at the end", false, true, true},
        {"grown since, a reader holding the old one", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run{volume, options, new_cancel_flag(), new_sink(options), *reader};
        const auto file = [](const char* name, uint64_t size) {
            RecoverableFile f;
            f.id = f.name = name;
            f.path = std::string("\\") + name;
            f.size = size;
            return f;
        };
        // Out of order, with a repeat the final list drops.
        run.results = {file("c", 1), file("a", 2), file("c", 1), file("b", 3)};
        run.warnings = {"w"};
        run.publish_interim();
        std::shared_ptr<const ScanReport> held = run.sink.reports->entries.at("scan-42");
        const ScanReport held_copy = *held;
        if (!c.reader_holds) held.reset();
        if (c.grew_since) run.results.push_back(file("0", 4));
        const std::shared_ptr<const ScanReport> final_report = finish_scan(run, true);
        ASSERT_NE(final_report, nullptr);
        std::vector<std::string> names;
        for (const auto& f : final_report->results) names.push_back(f.name);
        const std::vector<std::string> expected =
            c.grew_since ? std::vector<std::string>{"0", "a", "b", "c"} : std::vector<std::string>{"a", "b", "c"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(final_report->warnings, (std::vector<std::string>{"w"}));
        EXPECT_EQ(final_report->id, "scan-42");
        EXPECT_TRUE(final_report->completed_ms.has_value());
        const auto stored = run.sink.reports->entries.at("scan-42");
        EXPECT_EQ(stored == final_report, c.in_place);
        EXPECT_EQ(stored->completed_ms.has_value(), c.in_place);
        if (c.in_place) {
            EXPECT_TRUE(run.results.empty());
        }
        if (held) {
            EXPECT_EQ(*held, held_copy);
        }
        const ScanProgress& p = run.sink.progress->entries.at("scan-42");
        EXPECT_EQ(p.stage, ScanStage::Completed);
        EXPECT_EQ(p.discovered_files, final_report->results.size());
    }
}

// The driver skips a stage-end report when nothing changed since its own last one;
// a merge's report in between (results and a preview that the stage then dropped)
// must still be replaced, though the list sizes are back where they were.
TEST(ScanDriver, AStageEndReportReplacesAMergesReportOfTheSameSize) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    VolumeInfo volume = image_volume(image);
    auto reader = open_volume_reader(volume);
    ASSERT_TRUE(reader.has_value());
    const ScanOptions options = all_on();
    ScanRun run{volume, options, new_cancel_flag(), new_sink(options), *reader};
    auto stored = [&run] { return run.sink.reports->entries.at("scan-42")->results; };
    // Named, in path order: each publication finalizes its copy.
    run.results.resize(2);
    run.results[0].id = run.results[0].name = "a";
    run.results[1].id = run.results[1].name = "b";
    std::vector<RecoverableFile> preview(1);
    preview[0].id = preview[0].name = "provisional";
    for (auto* f : {&run.results[0], &run.results[1], &preview[0]}) f->path = "\\" + f->name;
    run.publish_interim();
    for (int round = 0; round < 3; ++round) {  // the later rounds reuse earlier buffers
        SCOPED_TRACE(round);
        // A stage's merges read the whole list, as the driver hands it to them.
        publish_interim_report(run.volume, options, 0, std::nullopt, run.whole_results(), preview, run.warnings,
                               run.sink);
        ASSERT_EQ(stored().size(), 3u);
        run.publish_interim_if_changed();
        EXPECT_EQ(stored(), run.whole_results());
    }
    const auto before = run.sink.reports_stored;
    run.publish_interim_if_changed();  // nothing new: nothing published
    EXPECT_EQ(run.sink.reports_stored, before);
}

// However many of the stages' own progress lines were held back (here all but the
// first and the completing ones), the scan ends with exactly the steps and the last
// line that storing every line gives.
TEST(ScanDriver, HeldBackProgressLinesLeaveTheSameEnd) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    const Scan every = scan(image_volume(image), all_on(), false, {});
    const Scan held = scan(image_volume(image), all_on(), false, std::chrono::hours(1));
    ASSERT_TRUE(every.outcome.has_value() && held.outcome.has_value());
    EXPECT_EQ(held.progress(), every.progress());
    EXPECT_EQ(held.outcome->results, every.outcome->results);
}
