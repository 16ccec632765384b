#include <gtest/gtest.h>

#include <chrono>

#include "refine/interim_report.h"
#include "scan/fs_family_table.h"
#include "sink/scan_sink.h"
#include "sink/scan_units.h"
#include "support/split_cases.h"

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
    // Named files in path order: the copy is finalized, and noise or disorder would
    // change it.
    std::vector<RecoverableFile> results(2), batch(1);
    results[0].id = results[0].name = "a";
    results[1].id = results[1].name = "b";
    batch[0].id = batch[0].name = "c";
    for (auto* f : {&results[0], &results[1], &batch[0]}) f->path = "\\" + f->name;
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

ScanProgress stored_progress(ScanSink& sink) {
    std::lock_guard<std::mutex> lock(sink.progress->mutex);
    return sink.progress->entries.at("scan-1");
}

// Progress lines of a long stage that come closer together than the sink's interval
// are held back, but the steps always move and whatever is stored next (a later
// line, a line that completes its step, a driver line or a flush) is exactly what
// storing every line would have left.
// The clock stands still, as on a fast machine, at a minute after boot (when the
// steady clock is still close to its epoch) and a month after it.
using SteadyClock = std::chrono::steady_clock;
SteadyClock::time_point minute_after_boot() { return SteadyClock::time_point{} + std::chrono::minutes(1); }
SteadyClock::time_point month_after_boot() { return SteadyClock::time_point{} + std::chrono::days(30); }

class ReportScanProgress : public testing::TestWithParam<SteadyClock::time_point (*)()> {};
INSTANTIATE_TEST_SUITE_P(Uptimes, ReportScanProgress, testing::Values(&minute_after_boot, &month_after_boot));

TEST_P(ReportScanProgress, HeldBackLinesNeverLeaveAStaleEntryBehind) {
    const auto steps = std::vector<ScanStep>{step(ScanStepKey::Metadata, StepStatus::Pending),
                                             step(ScanStepKey::ResidualMft, StepStatus::Pending)};
    ScanSink every = make_sink(steps);
    every.progress_interval = {};
    every.clock = GetParam();
    ScanSink coalesced = make_sink(steps);
    coalesced.progress_interval = std::chrono::hours(1);
    coalesced.clock = GetParam();
    struct Line {
        ScanStepKey key;
        uint64_t done, total, discovered;
        const char* message;
        bool stored;  // whether the coalescing sink stores it at once
    };
    const Line lines[] = {
        {ScanStepKey::Metadata, 1, 10, 0, "m1", true},  // the first line
        {ScanStepKey::Metadata, 5, 10, 2, "m5", false},
        {ScanStepKey::Metadata, 10, 10, 3, "m10", true},  // completes its step
        {ScanStepKey::ResidualMft, 4, 100, 3, "r4", false},
        {ScanStepKey::ResidualMft, 9, 100, 4, "r9", false},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.message);
        for (ScanSink* sink : {&every, &coalesced})
            report_scan_progress(*sink, line.key, ScanStage::ParsingRecords, line.done, 7, line.done, line.total,
                                 line.discovered, line.message);
        EXPECT_EQ(stored_progress(coalesced) == stored_progress(every), line.stored);
        EXPECT_EQ(coalesced.steps, every.steps);
    }
    EXPECT_EQ(stored_progress(coalesced).message, "m10");
    flush_scan_progress(coalesced);  // where a stage that fails or stops leaves it
    EXPECT_EQ(stored_progress(coalesced), stored_progress(every));
    EXPECT_EQ(stored_progress(coalesced).message, "r9");

    for (ScanSink* sink : {&every, &coalesced})
        report_scan_progress(*sink, ScanStepKey::ResidualMft, ScanStage::ParsingRecords, 50, 7, 50, 100, 5, "r50");
    EXPECT_EQ(stored_progress(coalesced).message, "r9");  // held
    for (ScanSink* sink : {&every, &coalesced})
        publish_scan_progress(*sink, ScanStepKey::Signature, ScanStage::SignatureScan, 8, 9, 0, 4, 5, "s0");
    EXPECT_EQ(stored_progress(coalesced), stored_progress(every));  // the driver's line stores everything
    flush_scan_progress(coalesced);  // nothing held: the driver's line stays
    EXPECT_EQ(stored_progress(coalesced).message, "s0");
}

std::shared_ptr<const ScanReport> stored_report(ScanSink& sink) {
    std::lock_guard<std::mutex> lock(sink.reports->mutex);
    return sink.reports->entries.at("scan-1");
}

template <class Ids>
std::vector<RecoverableFile> named_from(const Ids& ids) {
    std::vector<RecoverableFile> files;
    for (const auto& each : ids) {
        const std::string id(each);
        RecoverableFile f;
        f.id = id;
        f.name = id;
        f.path = "C:\\a folder long enough to leave the short-string buffer\\" + id;
        f.notes = {"note of " + id};
        f.data_runs = {DataRun{0, 7, 1, 7 * 4096, 4096}};
        files.push_back(std::move(f));
    }
    return files;
}

std::vector<RecoverableFile> named(std::initializer_list<const char*> ids) { return named_from(ids); }

// Each interim report stays as published while a reader holds it, and every one
// holds exactly its own inputs, also when it reuses the buffer of an earlier one that
// held more candidates, other warnings or another volume.
TEST(InterimReport, ReusedBuffersHoldExactlyTheNewReportAndHeldOnesStayAsTheyWere) {
    ScanSink sink = make_sink({});
    VolumeInfo first_volume, second_volume;
    first_volume.id = "/dev/first";
    second_volume.id = "/dev/second";
    const auto big = named({"a", "b", "c", "d"});
    publish_interim_report(first_volume, {}, 1, NtfsBootSummary{}, big, named({"e"}), {"w1", "w2"}, sink);
    const std::shared_ptr<const ScanReport> held = stored_report(sink);
    const ScanReport held_copy = *held;

    publish_interim_report(first_volume, {}, 1, NtfsBootSummary{}, big, {}, {"w1"}, sink);
    const ScanReport* second = stored_report(sink).get();
    // The first one is still held: the third must not be written over it.
    const auto small = named({"x", "y"});
    ScanOptions options;
    options.signature_scan = true;
    EXPECT_EQ(publish_interim_report(second_volume, options, 2, std::nullopt, small, named({"z"}), {}, sink), 3u);
    EXPECT_EQ(*held, held_copy);
    EXPECT_NE(stored_report(sink).get(), held.get());

    ScanReport expected;
    expected.id = "scan-1";
    expected.volume = second_volume;
    expected.options = options;
    expected.started_ms = 2;
    expected.results = named({"x", "y", "z"});
    EXPECT_EQ(*stored_report(sink), expected);

    // Nobody held the second one: the fourth is built in its buffer, and holds only
    // what it was given.
    EXPECT_EQ(publish_interim_report(second_volume, options, 2, std::nullopt, named({"y"}), {}, {"w"}, sink), 1u);
    const std::shared_ptr<const ScanReport> fourth = stored_report(sink);
    EXPECT_EQ(fourth.get(), second);
    expected.results = named({"y"});
    expected.warnings = {"w"};
    EXPECT_EQ(*fourth, expected);
    EXPECT_EQ(*held, held_copy);
}

// A report stored by someone else under the scan's id is never reused as a buffer.
TEST(InterimReport, AReportTheSinkDidNotStoreIsNeverReused) {
    ScanSink sink = make_sink({});
    auto foreign = std::make_shared<const ScanReport>(ScanReport{"scan-1", {}, {}, 0, 5, std::nullopt, named({"f"}), {}});
    store_scan_report(sink, std::move(foreign));
    publish_interim_report({}, {}, 0, std::nullopt, named({"a"}), {}, {}, sink);
    EXPECT_EQ(sink.buffers.spare, nullptr);  // released, not kept for reuse
    EXPECT_EQ(stored_report(sink)->results, named({"a"}));
    publish_interim_report({}, {}, 0, std::nullopt, named({"b"}), {}, {}, sink);
    EXPECT_NE(sink.buffers.spare, nullptr);  // the sink's own one is kept
    EXPECT_EQ(stored_report(sink)->results, named({"b"}));
    const ScanSink copy = sink;  // a copy must not write into the same buffer
    EXPECT_EQ(copy.buffers.spare, nullptr);
}

// A lent report is exactly the report a copying publication makes of the same list,
// and its places give every candidate it took back to where it was, the others
// untouched: the list is whole again after a copy back.
TEST(InterimReport, ALentReportIsTheCopiedOneAndItsPlacesRestoreTheList) {
    auto list = named({"c", "a", "b", "a"});
    list[3].size = list[1].size;  // a repeat of "a": the report drops it
    list.push_back(named({"thumbs.db"})[0]);  // noise: never shown
    const auto original = list;
    ScanSink copied = make_sink({});
    std::vector<size_t> copied_places;
    publish_interim_report({}, {}, 5, std::nullopt, list, {}, {"w"}, copied, &copied_places);
    EXPECT_EQ(list, original);

    ScanSink lending = make_sink({});
    std::vector<size_t> places;
    const auto lent = lend_interim_report({}, {}, 5, std::nullopt, list, {"w"}, lending, places);
    EXPECT_EQ(stored_report(lending), lent);
    EXPECT_EQ(*lent, *stored_report(copied));
    EXPECT_EQ(places, copied_places);
    ASSERT_EQ(lent->results.size(), 3u);
    EXPECT_EQ(list.size(), original.size());
    for (size_t at = 0; at < places.size(); ++at) list[places[at]] = lent->results[at];
    EXPECT_EQ(list, original);
}

// The candidates are moved into a lent report in parts on threads: for any split,
// and with threads refused or failing, it is the copied report and its places
// restore the list.
TEST(InterimReport, ALentReportMovedInPartsIsTheCopiedOne) {
    std::vector<std::string> names;
    for (size_t i = 0; i < 300; ++i) names.push_back("f" + std::to_string((i * 7919) % 250));
    const auto original = named_from(names);
    ScanSink copied = make_sink({});
    std::vector<size_t> copied_places;
    publish_interim_report({}, {}, 5, std::nullopt, original, {}, {"w"}, copied, &copied_places);
    ASSERT_LT(copied_places.size(), original.size());  // repeats were dropped
    for (const test::SplitCase& c : test::split_cases()) {
        test::ScopedSplitCase split(c);
        auto list = original;
        ScanSink lending = make_sink({});
        std::vector<size_t> places;
        const auto lent = lend_interim_report({}, {}, 5, std::nullopt, list, {"w"}, lending, places);
        EXPECT_EQ(*lent, *stored_report(copied)) << c.name();
        EXPECT_EQ(places, copied_places) << c.name();
        for (size_t at = 0; at < places.size(); ++at) list[places[at]] = lent->results[at];
        EXPECT_EQ(list, original) << c.name();
    }
}

// The report the sink stored last is ended in place only while the map alone holds
// it; a held one, a foreign one or none is left as it was, and an ended report is
// never taken back as a buffer for a later one.
TEST(CompleteStoredReport, EndsTheSinksOwnReportOnlyWhileNothingElseHoldsIt) {
    const auto end_it = [](ScanReport& r) { r.completed_ms = 77; };
    ScanSink sink = make_sink({});
    EXPECT_EQ(complete_stored_report(sink, end_it), nullptr);  // nothing stored yet

    publish_interim_report({}, {}, 3, std::nullopt, named({"b", "a"}), {}, {"w"}, sink);
    std::shared_ptr<const ScanReport> reader = stored_report(sink);
    const ScanReport unfinished = *reader;
    EXPECT_EQ(complete_stored_report(sink, end_it), nullptr);  // a reader holds it
    EXPECT_EQ(*reader, unfinished);
    EXPECT_FALSE(stored_report(sink)->completed_ms.has_value());
    const ScanReport* address = reader.get();
    reader.reset();

    std::shared_ptr<const ScanReport> ended = complete_stored_report(sink, end_it);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended.get(), address);
    EXPECT_EQ(stored_report(sink), ended);  // the map keeps the very report, ended
    ScanReport expected = unfinished;
    expected.completed_ms = 77;
    EXPECT_EQ(*ended, expected);
    EXPECT_EQ(ended->results, named({"a", "b"}));

    // Ended, it is no longer the sink's buffer: not ended again, and once the map's
    // reference goes, freed rather than reused for the next report.
    const std::weak_ptr<const ScanReport> watch = ended;
    ended.reset();
    EXPECT_EQ(complete_stored_report(sink, [](ScanReport& r) { r.completed_ms = 88; }), nullptr);
    EXPECT_EQ(*stored_report(sink), expected);
    publish_interim_report({}, {}, 3, std::nullopt, named({"c"}), {}, {}, sink);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sink.buffers.spare, nullptr);

    ScanSink other = make_sink({});
    store_scan_report(other, std::make_shared<const ScanReport>(unfinished));
    EXPECT_EQ(complete_stored_report(other, end_it), nullptr);  // not one this sink built
    EXPECT_FALSE(stored_report(other)->completed_ms.has_value());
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

// By file-system name, through the family table, as the driver counts them.
TEST(ScanUnits, CountsByFileSystemAndOptions) {
    ScanOptions none;
    ScanOptions meta;
    meta.metadata_scan = true;
    ScanOptions raw;
    raw.raw_mft_scan = true;
    raw.max_raw_mft_bytes = 5ULL << 20;
    ScanOptions all;
    all.metadata_scan = all.raw_mft_scan = all.signature_scan = true;
    EXPECT_EQ(count_volume_scan_units("NTFS", none, 1, 1), 1u);
    EXPECT_EQ(count_volume_scan_units("hfs", meta, 1, 1), 1u);
    EXPECT_EQ(count_volume_scan_units("ntfs", raw, 1, 1), 2u);
    EXPECT_EQ(count_volume_scan_units("NTFS", all, 8ULL << 20, 12ULL << 20), 1u + 2u + 3u);
    EXPECT_EQ(count_volume_scan_units("vfat", all, 8ULL << 20, 12ULL << 20), 3u);   // not a FAT name: signature only
    EXPECT_EQ(count_volume_scan_units("FAT32", all, 8ULL << 20, 12ULL << 20), 4u);  // no residual stage
    // The shape alone, for a family whose row says which stages it has.
    EXPECT_EQ(count_scan_units({.metadata_stage = true, .residual_mft_stage = false}, all, 8ULL << 20, 12ULL << 20),
              4u);
    EXPECT_EQ(count_scan_units({.metadata_stage = false, .residual_mft_stage = true}, all, 8ULL << 20, 12ULL << 20),
              2u + 3u);
    EXPECT_EQ(count_scan_units({}, none, 1, 1), 1u);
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
