#include <gtest/gtest.h>

#include "refine/interim_report.h"
#include "sink/scan_sink.h"
#include "sink/scan_units.h"

namespace vtr {
namespace {

ScanStep step(ScanStepKey key, StepStatus status, uint64_t scanned = 0, std::optional<uint64_t> total = {}) {
    return ScanStep{key, std::string(scan_step_label(key)), status, scanned, total, 0, std::nullopt};
}

ScanSink make_sink(std::vector<ScanStep> steps) {
    return ScanSink{"scan-1", std::move(steps), std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
}

TEST(ApplyStepUpdate, MovesEarlierAndLaterSteps) {
    ScanSink sink = make_sink({step(ScanStepKey::VolumeInfo, StepStatus::Running, 0, 1),
                               step(ScanStepKey::Metadata, StepStatus::Pending),
                               step(ScanStepKey::ResidualMft, StepStatus::Running, 5, 10),
                               step(ScanStepKey::Signature, StepStatus::Completed)});
    ScanProgressUpdate update{ScanStepKey::Metadata, ScanStage::ReadingMft, 3, 9, 2, 8, 4, "m"};
    ScanProgress p = apply_step_update(sink, update);
    EXPECT_EQ(p.scan_id, "scan-1");
    EXPECT_EQ(p.stage, ScanStage::ReadingMft);
    EXPECT_EQ(p.scanned_records, 3u);
    EXPECT_EQ(p.total_records, 9u);
    EXPECT_EQ(p.message, "m");
    ASSERT_EQ(p.steps.size(), 4u);
    EXPECT_EQ(p.steps[0].status, StepStatus::Completed);
    EXPECT_EQ(p.steps[0].scanned, 1u);  // raised to its total
    EXPECT_EQ(p.steps[1].status, StepStatus::Running);
    EXPECT_EQ(p.steps[1].scanned, 2u);
    EXPECT_EQ(p.steps[1].total, 8u);
    EXPECT_EQ(p.steps[1].discovered_files, 4u);
    EXPECT_EQ(p.steps[1].message, "m");
    EXPECT_EQ(p.steps[2].status, StepStatus::Pending);  // a later running step waits again
    EXPECT_EQ(p.steps[3].status, StepStatus::Completed);
    EXPECT_EQ(p.steps, sink.steps);
}

TEST(ApplyStepUpdate, StatusFromTheStepTotal) {
    struct Case { const char* name; uint64_t scanned; std::optional<uint64_t> total; StepStatus expected; };
    const Case cases[] = {
        {"no total", 5, std::nullopt, StepStatus::Running},
        {"total zero", 0, 0, StepStatus::Skipped},
        {"below total", 4, 5, StepStatus::Running},
        {"at total", 5, 5, StepStatus::Completed},
        {"past total", 6, 5, StepStatus::Completed},
    };
    for (const Case& c : cases) {
        ScanSink sink = make_sink({step(ScanStepKey::Metadata, StepStatus::Completed)});
        ScanProgressUpdate update{ScanStepKey::Metadata, ScanStage::ReadingMft, 0, {}, c.scanned, c.total, 0, ""};
        EXPECT_EQ(apply_step_update(sink, update).steps[0].status, c.expected) << c.name;
    }
}

TEST(ApplyStepUpdate, DisabledStepStillMovesTheOthers) {
    ScanSink sink = make_sink({step(ScanStepKey::VolumeInfo, StepStatus::Pending),
                               step(ScanStepKey::Signature, StepStatus::Running)});
    ScanProgressUpdate update{ScanStepKey::ResidualMft, ScanStage::ParsingRecords, 0, 1, 0, 1, 0, "x"};
    ScanProgress p = apply_step_update(sink, update);
    EXPECT_EQ(p.steps[0].status, StepStatus::Completed);
    EXPECT_EQ(p.steps[1].status, StepStatus::Pending);
    EXPECT_EQ(p.message, "x");
}

TEST(PublishScanProgress, StoresTheLatestSnapshotUnderTheScanId) {
    ScanSink sink = make_sink({step(ScanStepKey::Metadata, StepStatus::Pending)});
    report_scan_progress(sink, ScanStepKey::Metadata, ScanStage::ReadingMft, 0, 1, 1, 10, 0, "first");
    report_scan_progress(sink, ScanStepKey::Metadata, ScanStage::ReadingMft, 0, 1, 10, 10, 7, "second");
    std::lock_guard<std::mutex> lock(sink.progress->mutex);
    ASSERT_EQ(sink.progress->entries.size(), 1u);
    const ScanProgress& p = sink.progress->entries.at("scan-1");
    EXPECT_EQ(p.message, "second");
    EXPECT_EQ(p.steps[0].status, StepStatus::Completed);
    EXPECT_EQ(p.steps[0].discovered_files, 7u);
}

TEST(InterimReport, CopiesResultsThenBatchAndLeavesThemAlone) {
    ScanSink sink = make_sink({});
    std::vector<RecoverableFile> results(2), batch(1);
    results[0].id = "a";
    results[1].id = "b";
    batch[0].id = "c";
    VolumeInfo volume;
    volume.id = "/dev/x";
    ScanOptions options;
    options.metadata_scan = true;
    uint64_t n = publish_interim_report(volume, options, 42, std::nullopt, results, batch, {"w"}, sink);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(batch.size(), 1u);
    std::shared_ptr<const ScanReport> report;
    {
        std::lock_guard<std::mutex> lock(sink.reports->mutex);
        report = sink.reports->entries.at("scan-1");
    }
    EXPECT_EQ(report->id, "scan-1");
    EXPECT_FALSE(report->completed_ms.has_value());
    EXPECT_EQ(report->started_ms, 42);
    EXPECT_EQ(report->volume, volume);
    EXPECT_EQ(report->options, options);
    EXPECT_EQ(report->warnings, std::vector<std::string>{"w"});
    ASSERT_EQ(report->results.size(), 3u);
    EXPECT_EQ(report->results[2].id, "c");
}

TEST(ScanUnits, SizeTexts) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},          {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},     {1572864, "1.5 MB"},       {1ULL << 50, "1024.0 TB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(format_size_text(bytes), text) << bytes;
}

TEST(ScanUnits, ChunksScaleAndRanges) {
    EXPECT_EQ(count_carve_chunks(0), 1u);
    EXPECT_EQ(count_carve_chunks(4194304), 1u);
    EXPECT_EQ(count_carve_chunks(4194305), 2u);
    EXPECT_EQ(scale_progress(5, 0, 10), 0u);
    EXPECT_EQ(scale_progress(50, 10, 7), 7u);
    EXPECT_EQ(scale_progress(5, 10, 7), 3u);
    EXPECT_EQ(scale_progress(UINT64_MAX, UINT64_MAX, 3), 1u);  // the product saturates before the division
    VolumeInfo volume;
    EXPECT_EQ(scan_range_bytes(volume, std::nullopt), 1073741824u);
    volume.total_bytes = 0;
    EXPECT_EQ(scan_range_bytes(volume, std::nullopt), 1u);
    NtfsBootSummary boot;
    boot.bytes_per_sector = 512;
    boot.total_sectors = 8;
    EXPECT_EQ(scan_range_bytes(volume, boot), 4096u);
}

TEST(ScanUnits, CountsByFileSystemAndOptions) {
    ScanOptions none;
    ScanOptions meta;
    meta.metadata_scan = true;
    ScanOptions raw;
    raw.raw_mft_scan = true;
    raw.max_raw_mft_bytes = 5ULL << 20;
    ScanOptions all;
    all.metadata_scan = all.raw_mft_scan = all.signature_scan = true;
    EXPECT_EQ(count_scan_units("NTFS", none, 1, 1), 1u);
    EXPECT_EQ(count_scan_units("hfs", meta, 1, 1), 1u);
    EXPECT_EQ(count_scan_units("ntfs", raw, 1, 1), 2u);
    EXPECT_EQ(count_scan_units("NTFS", all, 8ULL << 20, 12ULL << 20), 1u + 2u + 3u);
    EXPECT_EQ(count_scan_units("vfat", all, 8ULL << 20, 12ULL << 20), 3u);   // not a FAT name: signature only
    EXPECT_EQ(count_scan_units("FAT32", all, 8ULL << 20, 12ULL << 20), 4u);  // no residual stage
}

TEST(ScanUnits, FiletimeHalves) {
    const uint64_t epoch = 116444736000000000ULL;
    auto split = [](uint64_t t) { return filetime_to_unix_ms(static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)); };
    EXPECT_EQ(split(epoch), 0);
    EXPECT_EQ(split(epoch + 10000), 1);
    EXPECT_EQ(split(epoch + 9999), 0);
    EXPECT_EQ(split(1ULL << 63), 0);  // negative when read signed
}

}  // namespace
}  // namespace vtr
