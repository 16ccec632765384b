// Step 1 over real NTFS images, checked against The Sleuth Kit and the manifests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "ntfs_scan/step1_harness.h"
#include "refine/noise_filter.h"

namespace vtr {
namespace {

using test::Step1Run;

const RecoverableFile* find_by_path(const std::vector<RecoverableFile>& files, const std::string& slash_path,
                                    DiscoverySource source) {
    for (const RecoverableFile& f : files)
        if (f.source == source && test::slash_path(f.path) == slash_path) return &f;
    return nullptr;
}

bool content_kept(const test::ManifestEntry& e) {
    return !e.has_tag("compressed") && !e.has_tag("overwritten") && !e.has_tag("filler");
}

// What Step 1 leaves out on purpose: records without a name (the orphans: the
// unnamed records mkntfs leaves, and a file whose name lived only in an extension
// record that was wiped) and streams named Zone.Identifier.
bool left_out(const test::TskEntry& entry) {
    if (entry.path.rfind("/$OrphanFiles/", 0) == 0) return true;
    return entry.path.find(":Zone.Identifier") != std::string::npos;
}

// Every deleted file The Sleuth Kit lists is a candidate with the same path (named
// streams as stream candidates), the manifest's size and, where its clusters were
// not reused, the manifest's content.
void expect_deleted_files_found(const std::string& image) {
    auto tsk = test::tsk_list(image, "-d");
    ASSERT_TRUE(tsk.has_value()) << "fls failed on " << image;
    Step1Run run;
    ASSERT_TRUE(run.open(image));
    auto result = run.run();
    ASSERT_TRUE(result.has_value()) << fmt_recovery_error(result.error());
    std::map<std::string, test::ManifestEntry> manifest;
    for (auto& e : test::read_manifest(image)) manifest[e.path] = e;
    size_t found = 0;
    for (const test::TskEntry& entry : *tsk) {
        if (entry.is_folder() || left_out(entry)) continue;
        SCOPED_TRACE(entry.path);
        const bool stream = entry.path.find(':') != std::string::npos;
        const RecoverableFile* file = find_by_path(*result, entry.path, DiscoverySource::Mft);
        ASSERT_NE(file, nullptr) << "not found";
        ++found;
        EXPECT_EQ(file->state, FileState::Deleted);
        if (!stream) {
            EXPECT_EQ(file->id, "mft-" + std::to_string(entry.inode()));
        }
        auto it = manifest.find(entry.path);
        if (it == manifest.end()) continue;
        EXPECT_EQ(file->size, it->second.size);
        if (!content_kept(it->second)) continue;
        auto bytes = test::read_candidate(*run.reader, *file);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), it->second.sha256);
    }
    EXPECT_GT(found, 0u);
}

// Every NTFS image with deleted files (ntfs-formatted.img has none besides orphans).
TEST(Step1Fixture, FindsTheDeletedFilesTheSleuthKitLists) {
    VTR_REQUIRE_TOOL("fls");
    size_t images = 0;
    for (const char* name : {"ntfs-basic.img", "ntfs-features.img", "ntfs-scan.img", "ntfs-mft-extents.img",
                             "ntfs-carried-records.img", "ntfs-usn-resident.img", "ntfs-journal.img"}) {
        SCOPED_TRACE(name);
        auto image = test::fixture_path_if_built(name);
        if (!image) continue;
        expect_deleted_files_found(*image);
        ++images;
    }
    if (images == 0) VTR_SKIP_OR_FAIL_IN_CI("no NTFS fixture image built (scripts/fixtures/build-all, as root)");
}

// An index entry of a deleted file that would give its record's own candidate again
// (same path, size and time, rated no better) is left out as the stage runs, so the
// stage never holds a second copy of each such file. Entries that differ stay.
TEST(Step1Fixture, IndexEntriesThatRepeatTheirRecordsCandidateAreLeftOut) {
    auto image = test::fixture_path_if_built("ntfs-features.img");
    if (!image) VTR_SKIP_OR_FAIL_IN_CI("fixture ntfs-features.img not built (scripts/fixtures/build-all, as root)");
    Step1Run run;
    ASSERT_TRUE(run.open(*image));
    auto result = run.run();
    ASSERT_TRUE(result.has_value()) << fmt_recovery_error(result.error());
    std::map<uint64_t, const RecoverableFile*> own;
    for (const RecoverableFile& f : *result)
        if (f.source == DiscoverySource::Mft && f.record_number) own[*f.record_number] = &f;
    size_t deleted_records = 0;
    for (const auto& [number, f] : own) deleted_records += f->state == FileState::Deleted;
    size_t index = 0;
    for (const RecoverableFile& f : *result) {
        if (f.source != DiscoverySource::NtfsIndex) continue;
        ++index;
        if (!f.record_number || !own.contains(*f.record_number)) continue;
        const RecoverableFile& r = *own.at(*f.record_number);
        EXPECT_FALSE(r.path == f.path && r.size == f.size && r.modified_ms == f.modified_ms && r.quality <= f.quality)
            << f.id << " repeats " << r.id;
    }
    // The image's deleted files each left their index entry behind, under a stale
    // size: without the check there would be about as many index candidates.
    EXPECT_GT(deleted_records, 1000u);
    EXPECT_LT(index, deleted_records / 10) << index;
}

TEST(Step1Fixture, ReportsProgressIntoTheMetadataStepAndPublishesInterimReports) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    Step1Run run;
    ASSERT_TRUE(run.open(image));
    auto result = run.run();
    ASSERT_TRUE(result.has_value());
    std::lock_guard<std::mutex> lock(run.sink.progress->mutex);
    const ScanProgress& p = run.sink.progress->entries.at("scan-test");
    EXPECT_EQ(p.stage, ScanStage::ReadingMft);
    EXPECT_NE(p.message->find("Step 1: scanning current MFT metadata "), std::string::npos);
    EXPECT_EQ(p.steps[1].key, ScanStepKey::Metadata);
    EXPECT_EQ(p.steps[1].status, StepStatus::Completed);
    EXPECT_FALSE(run.preview.empty());  // batches reached the merge
}

// The scan's clock: its first reading (the stage's start) is a day before every
// later one, and a second passes at each later reading. Every check of the merges
// finds an interim report due (a second since the last one) and affordable (its
// cost, a few readings, is far below a twelfth of the day). No real time is read.
std::atomic<int64_t> racing_readings{0};

std::chrono::steady_clock::time_point racing_clock() {
    const int64_t reading = racing_readings++;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::days(1);
    return reading == 0 ? start : start + std::chrono::days(1) + std::chrono::seconds(reading);
}

// The current-MFT pass builds a deleted file's candidate only for a report that shows
// it: the last interim report of the stage shows every one the final list holds.
TEST(Step1Fixture, InterimReportsShowEveryDeletedFileOfTheMftPass) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    Step1Run run;
    racing_readings = 0;
    run.sink.clock = &racing_clock;
    ASSERT_TRUE(run.open(image));
    auto result = run.run();
    ASSERT_TRUE(result.has_value());
    std::shared_ptr<const ScanReport> shown;
    {
        std::lock_guard<std::mutex> lock(run.sink.reports->mutex);
        ASSERT_TRUE(run.sink.reports->entries.contains("scan-test"));
        shown = run.sink.reports->entries.at("scan-test");
    }
    // A record may give two candidates the reports show as one.
    std::set<uint64_t> interim;
    std::set<uint64_t> found;
    for (const RecoverableFile& f : shown->results)
        if (f.source == DiscoverySource::Mft && f.record_number) interim.insert(*f.record_number);
    for (const RecoverableFile& f : *result)
        if (f.source == DiscoverySource::Mft && f.record_number && is_kept_result(f)) found.insert(*f.record_number);
    EXPECT_GT(found.size(), 1000u);
    EXPECT_EQ(interim, found);
}

TEST(Step1Fixture, StopsWhenTheStopFlagIsRaised) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    Step1Run run;
    ASSERT_TRUE(run.open(image));
    CancelFlag cancel;
    cancel.request();
    auto result = run.run({}, false, cancel);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RecoveryErrorKind::ScanStopped);
}

TEST(Step1Fixture, ARecordLimitVisitsExactlyThatManyRecords) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    Step1Run run;
    ASSERT_TRUE(run.open(image));
    auto result = run.run(40);
    ASSERT_TRUE(result.has_value());
    for (const RecoverableFile& f : *result)
        if (f.record_number) {
            EXPECT_LT(*f.record_number, 40u) << f.id;
        }
    std::lock_guard<std::mutex> lock(run.sink.progress->mutex);
    EXPECT_EQ(run.sink.progress->entries.at("scan-test").message,
              "Step 1: scanning current MFT metadata 40 / 40 records");
}

// A limit past the end of the $MFT ends the pass where its runs end: the records
// that do not exist are neither read nor reported as unreadable.
TEST(Step1Fixture, ARecordLimitPastTheMftEndsWhereTheMftEnds) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    Step1Run whole;
    ASSERT_TRUE(whole.open(image));
    auto expected = whole.run();
    ASSERT_TRUE(expected.has_value());
    Step1Run run;
    ASSERT_TRUE(run.open(image));
    auto result = run.run(1000000);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(run.warnings.empty()) << ::testing::PrintToString(run.warnings);
    EXPECT_EQ(result->size(), expected->size());
    std::lock_guard<std::mutex> lock(run.sink.progress->mutex);
    const ScanProgress& p = run.sink.progress->entries.at("scan-test");
    EXPECT_LT(p.steps[1].scanned, 1000000u);
    EXPECT_EQ(p.steps[1].status, StepStatus::Running);  // the step total stays the limit
    EXPECT_EQ(p.message->substr(p.message->size() - 18), " / 1000000 records");
}

}  // namespace
}  // namespace vtr
