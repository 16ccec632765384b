/*
 * Checks file carving on disk images against tables that give each embedded file's offset, length,
 * hash and expected outcome. The CarveImages tests either carve the free ranges directly through
 * carve_image or run a scan with signature_scan and compare the recovered files' hashes. The
 * CarveStage tests call carve_unallocated_with through run_stage, where a Stage holds the state
 * handed to the step and hooks set the sizes and the opening of sources. Expected files are looked
 * up by an id made of extension and offset, so a find at the wrong offset fails the lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "carve/carve_stage.h"
#include "carve/range_carving.h"
#include "carve_test_support.h"
#include "disk/partition_listing.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_access.h"
#include "recover/recover_files.h"
#include "scan/scan_driver.h"
#include "sink/stage_context.h"

namespace vtr {
namespace {

// The test looks for a note equal to this whole text, so it must change together with the carver's
// wording.
const char* const NOTE_TRUNCATED =
    "Following clusters are allocated; signature recovery length was truncated to contiguous unallocated space";

// Takes the first volume the listing gives; further partitions of an image would go untested.
VolumeInfo image_volume(const std::string& path) {
    auto volumes = list_partitions_in_image(path);
    EXPECT_TRUE(volumes.has_value());
    return volumes->front();
}

// Works for NTFS images only, since it goes through the NTFS boot sector. The loader returns an
// optional inside a result, so both layers are checked and then taken off by the double
// dereference.
AllocationBitmap ntfs_bitmap(const VolumeInfo& volume) {
    auto reader = open_volume_reader(volume);
    EXPECT_TRUE(reader.has_value());
    auto boot = read_boot_sector(*reader);
    EXPECT_TRUE(boot.has_value());
    auto bitmap = load_volume_bitmap(*reader, *boot);
    EXPECT_TRUE(bitmap.has_value() && bitmap->has_value());
    return std::move(**bitmap);
}

// Takes what follows the last dot, so "a.tar.gz" gives "gz". Without a dot, rfind returns npos,
// adding 1 wraps to 0 and the whole name comes back.
std::string extension_of(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// Despite its name, `batches` adds up the files received and not the calls; `last` keeps the
// latest byte count.
class Collector final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t bytes) override { last = bytes; }
    void batch(std::vector<RecoverableFile> files) override { batches += files.size(); }
    uint64_t last = 0;
    size_t batches = 0;
};

struct Carved {
    std::vector<RecoverableFile> files;
    RangeCarveOutcome outcome;
};

// Carves every free range of the image, cut into shares of `share` bytes dealt to
// `workers` lists in turn, each carved on its own, then joined as the stage joins.
Carved carve_image(const VolumeInfo& volume, const AllocationBitmap& bitmap, uint64_t read_bytes,
                   uint64_t share = 0, size_t workers = 1) {
    const uint64_t range = volume.total_bytes.value_or(0);
    std::vector<ByteRange> ranges = list_unallocated_extents(bitmap, range);
    std::vector<std::vector<ByteRange>> buckets(workers);
    // Runs on across ranges, so the dealing does not start again at the first list with each new
    // range.
    size_t next = 0;
    for (const ByteRange& r : ranges) {
        uint64_t at = r.start;
        const uint64_t end = r.start + r.len;
        while (at < end) {
            // A share of 0 leaves the range whole. Otherwise the last piece takes the rest: 8 MiB
            // in shares of 3 MiB gives 3, 3 and 2, which two workers receive as lists 0, 1 and 0.
            const uint64_t piece = share == 0 ? end - at : std::min(share, end - at);
            buckets[next++ % workers].push_back({at, piece});
            at += piece;
        }
    }
    std::vector<RangeCarveOutcome> outcomes;
    for (const auto& bucket : buckets) {
        // Each list gets its own source, so no read-ahead state passes from one to the next, much
        // as with separate workers.
        auto source = open_read_ahead_source(volume);
        EXPECT_TRUE(source.has_value());
        CarveSettings settings;
        // The range is that of the whole volume for every list, so this setting does not vary with
        // the split.
        settings.signature_range = range;
        settings.read_bytes = read_bytes;
        Collector outlet;
        auto outcome = carve_ranges(carve_view(*source), bucket, bitmap, settings, CancelFlag{}, outlet, 0);
        EXPECT_TRUE(outcome.has_value());
        outcomes.push_back(std::move(*outcome));
    }
    Carved carved;
    carved.outcome.unreadable_bytes = 0;
    carved.files = finish_carving(std::move(outcomes), CarveStageHooks{});
    return carved;
}

// Returns a pointer into `files`, valid while that vector lives unchanged, or null when no
// candidate has the id.
const RecoverableFile* find_id(const std::vector<RecoverableFile>& files, const std::string& id) {
    for (const auto& f : files)
        if (f.id == id) return &f;
    return nullptr;
}

// Each file written raw into free clusters is one candidate at its offset, sized
// exactly (or to the row's default, or to its free run with the note).
TEST(CarveImages, RawFilesAreFoundAtTheirOffsets) {
    VTR_REQUIRE_FIXTURE(image, "carving-raw.img");
    const VolumeInfo volume = image_volume(image);
    const AllocationBitmap bitmap = ntfs_bitmap(volume);
    const Carved carved = carve_image(volume, bitmap, CARVE_READ_BYTES);
    const auto entries = test::read_carve_table(image + ".carve.tsv", true);
    // Without this floor an empty or cut-off table would let the loop below pass with nothing
    // checked.
    ASSERT_GE(entries.size(), 20u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name + " at " + std::to_string(e.offset));
        // A file named photo.jpg at offset 1048576 is looked up as "sig-jpg-1048576".
        const RecoverableFile* f = find_id(carved.files, "sig-" + extension_of(e.name) + "-" + std::to_string(e.offset));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->quality, RecoveryQuality::Partial);
        EXPECT_EQ(f->raw_offset, e.offset);
        if (e.outcome == "exact") {
            EXPECT_EQ(f->size, e.length);
        } else if (e.outcome.starts_with("truncated:")) {
            // Ten is the length of "truncated:", so "truncated:8192" expects a size of 8192.
            EXPECT_EQ(f->size, std::stoull(e.outcome.substr(10)));
            EXPECT_NE(std::find(f->notes.begin(), f->notes.end(), NOTE_TRUNCATED), f->notes.end());
        } else {
            // A size that comes from a default may run past the file's real end, but must not cut
            // it short.
            EXPECT_GE(f->size, e.length);
        }
    }
    // Nothing else of the fixtures' formats is carved from their insides: at most
    // the entries plus a few from the random bytes around them.
    EXPECT_LE(carved.files.size(), entries.size() + 2);
}

// The list does not depend on read size, share size or how shares are dealt out.
TEST(CarveImages, OneListForEveryReadSizeAndSplit) {
    VTR_REQUIRE_FIXTURE(image, "carving-raw.img");
    const VolumeInfo volume = image_volume(image);
    const AllocationBitmap bitmap = ntfs_bitmap(volume);
    // The yardstick is the plainest run: whole ranges, one list and the standard read size.
    const auto reference = carve_image(volume, bitmap, CARVE_READ_BYTES).files;
    ASSERT_FALSE(reference.empty());
    struct Case {
        uint64_t read_bytes;
        uint64_t share;
        size_t workers;
    };
    // The cases vary the read size alone first, then the cuts and lists as well, so that a file
    // may lie across two shares carved apart.
    for (const Case c : {Case{64 << 10, 0, 1}, Case{1 << 20, 0, 1}, Case{1 << 20, 3 << 20, 2},
                         Case{64 << 10, 5 << 20, 4}, Case{4 << 20, 1 << 20, 4}}) {
        SCOPED_TRACE(std::to_string(c.read_bytes) + "/" + std::to_string(c.share) + "/" + std::to_string(c.workers));
        const auto files = carve_image(volume, bitmap, c.read_bytes, c.share, c.workers).files;
        ASSERT_EQ(files.size(), reference.size());
        // Compares position by position, so the order of the joined list must agree as well as its
        // contents.
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], reference[i]) << i;
    }
}

// A scan of the image with only the signature step on.
Result<ScanReport> signature_scan(const std::string& image) {
    // The values are positional; the single true one, in third place, turns the signature step on.
    ScanOptions options{false, false, true, std::nullopt, std::nullopt, std::nullopt, false};
    ScanSink sink{"scan-7", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    sink.steps.push_back(ScanStep{ScanStepKey::VolumeInfo, "Volume", StepStatus::Pending, 0, {}, 0, {}});
    sink.steps.push_back(ScanStep{ScanStepKey::Signature, "Signature", StepStatus::Pending, 0, {}, 0, {}});
    return run_volume_scan(image_volume(image), options, new_cancel_flag(), sink);
}

// Recovers the candidates into a fresh folder and compares each output's SHA-256
// with the manifest's.
void expect_recovered_exactly(const ScanReport& report, const std::vector<std::string>& ids,
                              std::map<std::string, test::CarveEntry>& expected) {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // and the removal below clears what an earlier process with the same id left.
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("vtr-carve-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    auto outcome = recover_files(report, ids, out.string(), {});
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(outcome.has_value()) << fmt_recovery_error(outcome.error());
    EXPECT_TRUE(outcome->failed.empty());
    // Indexing a map adds an entry for an unknown key, which is why `expected` is taken by
    // non-const reference.
    for (const auto& r : outcome->recovered) EXPECT_EQ(r.sha256, expected[r.file_id].sha256) << r.file_id;
    // Catches a requested file that is reported neither as recovered nor as failed.
    EXPECT_EQ(outcome->recovered.size(), ids.size());
    std::filesystem::remove_all(out);
}

// A scan of each image carves the deleted files, and recovery writes them back
// byte for byte through their raw extents: on NTFS, FAT16 (deleted by mtools) and
// ext4 (deleted by debugfs), whose own allocation maps free the files' clusters.
TEST(CarveImages, ScanCarvesAndRecoversByteExact) {
    for (const char* name : {"carving-deleted.img", "carving-raw.img", "carving-fat.img", "carving-ext.img"}) {
        VTR_REQUIRE_FIXTURE(image, name);
        SCOPED_TRACE(name);
        auto report = signature_scan(image);
        ASSERT_TRUE(report.has_value()) << fmt_recovery_error(report.error());
        std::vector<std::string> ids;
        std::map<std::string, test::CarveEntry> expected;
        for (const auto& e : test::read_carve_table(image + ".carve.tsv", true)) {
            // Truncated and default-sized finds differ in length from the original file, so their
            // hashes could not match the table's.
            if (e.outcome != "exact") continue;
            const std::string id = "sig-" + extension_of(e.name) + "-" + std::to_string(e.offset);
            ASSERT_NE(find_id(report->results, id), nullptr) << id;
            ids.push_back(id);
            expected[id] = e;
        }
        expect_recovered_exactly(*report, ids, expected);
    }
}

// Files that ntfs-3g split around an allocated wall come back byte for byte as
// their two-segment candidates.
TEST(CarveImages, FragmentedFilesRecoverAsTwoSegments) {
    VTR_REQUIRE_FIXTURE(image, "carving-frag.img");
    auto report = signature_scan(image);
    ASSERT_TRUE(report.has_value()) << fmt_recovery_error(report.error());
    std::vector<std::string> ids;
    std::map<std::string, test::CarveEntry> expected;
    for (const auto& e : test::read_carve_table(image + ".carve.tsv", true)) {
        ASSERT_EQ(e.outcome, "fragmented") << e.name;
        const std::string id = "sig-" + extension_of(e.name) + "-" + std::to_string(e.offset) + "-frag";
        const RecoverableFile* f = find_id(report->results, id);
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(f->size, e.length) << id;
        // One run for the part before the allocated clusters and one for the part behind them.
        EXPECT_EQ(f->data_runs.size(), 2u) << id;
        ids.push_back(id);
        expected[id] = e;
    }
    ASSERT_EQ(ids.size(), 2u);  // the photo and the archive
    expect_recovered_exactly(*report, ids, expected);
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

struct Stage {
    ScanSink sink{"scan-9", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    uint64_t overall = 0;
    uint64_t total_units = 100;
    uint64_t discovered = 0;
    std::vector<RecoverableFile> results;
    std::vector<RecoverableFile> preview;
    VolumeInfo volume;
    ScanOptions options{false, false, true, std::nullopt, std::nullopt, std::nullopt, false};
    std::optional<NtfsBootSummary> boot;
    std::vector<std::string> warnings;
    // This context and the next are built from the members above them. Members are initialised in
    // the order of their declaration, so moving these two up would hand over objects not yet
    // constructed.
    StageProgressContext progress{sink, overall, 50, total_units, discovered, 4};
    StageMergeContext merge{results, preview, nullptr, volume, options, 1, boot, warnings, sink, discovered};
    // The signature step is the sole entry, which lets a test read its progress as steps[0].
    Stage() { sink.steps.push_back(ScanStep{ScanStepKey::Signature, "Signature", StepStatus::Pending, 0, {}, 0, {}}); }
};

Result<std::vector<RecoverableFile>> run_stage(const VolumeInfo& volume, const AllocationBitmap& bitmap,
                                               uint64_t workers, CarveStageHooks hooks, Stage& stage,
                                               const CancelFlag& cancel = CancelFlag{}) {
    // `hooks` is a copy, so these settings replace the caller's values without changing its
    // object. A share of 3 MiB makes three cells of 1 MiB, and the zero minimum keeps a small
    // image from ruling out parallel work.
    hooks.share_bytes = 3 << 20;
    hooks.cell_bytes = 1 << 20;  // shares are whole cells: small ones, so the image is several
    hooks.parallel_min_bytes = 0;
    // Holds `stage` by reference, so the caller's Stage must outlive the call.
    hooks.warning = [&stage](std::string w) { stage.warnings.push_back(std::move(w)); };
    return carve_unallocated_with(volume, volume.total_bytes.value_or(0), bitmap, workers, cancel, stage.progress,
                                  stage.merge, hooks);
}

// The step gives one list on 1, 2 and 4 workers, and its progress reaches the whole.
TEST(CarveStage, WorkersGiveOneList) {
    VTR_REQUIRE_FIXTURE(image, "carving-raw.img");
    const VolumeInfo volume = image_volume(image);
    const AllocationBitmap bitmap = ntfs_bitmap(volume);
    std::vector<RecoverableFile> reference;
    // One worker must come first: that pass fills `reference`, which the passes with 2 and 4
    // workers are compared with.
    for (uint64_t workers : {1, 2, 4}) {
        SCOPED_TRACE(workers);
        // A fresh Stage for each pass keeps warnings, preview and progress of the last one out of
        // the checks.
        Stage stage;
        auto files = run_stage(volume, bitmap, workers, {}, stage);
        ASSERT_TRUE(files.has_value()) << fmt_recovery_error(files.error());
        EXPECT_TRUE(stage.warnings.empty());
        if (workers == 1) reference = *files;
        ASSERT_EQ(files->size(), reference.size());
        for (size_t i = 0; i < files->size(); ++i) EXPECT_EQ((*files)[i], reference[i]);
        EXPECT_FALSE(stage.preview.empty());
        const auto& step = stage.sink.steps[0];
        EXPECT_EQ(step.scanned, step.total.value_or(0));
    }
}

// A worker that cannot open its source, or throws, costs its share and a warning.
TEST(CarveStage, FailedWorkerCostsItsShare) {
    VTR_REQUIRE_FIXTURE(image, "carving-raw.img");
    const VolumeInfo volume = image_volume(image);
    const AllocationBitmap bitmap = ntfs_bitmap(volume);
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        Stage stage;
        CarveStageHooks hooks;
        // Makes worker 1 fail either by an exception or by an error result, while the other opens
        // its source normally. Hence the step must still succeed, with some files and exactly one
        // warning.
        hooks.open = [throws](const VolumeInfo& v, uint64_t worker) -> Result<ReadAheadSource> {
            if (worker == 1) {
                if (throws) throw std::runtime_error("boom");
                return fail(RecoveryError::io("no such device"));
            }
            return open_read_ahead_source(v);
        };
        auto files = run_stage(volume, bitmap, 2, hooks, stage);
        ASSERT_TRUE(files.has_value());
        EXPECT_FALSE(files->empty());
        ASSERT_EQ(stage.warnings.size(), 1u);
        // Only the fixed beginning is compared, because the cause that follows differs between the
        // two passes.
        EXPECT_TRUE(stage.warnings[0].starts_with("File signature worker 1 failed, so its share of unallocated space was not carved: "))
            << stage.warnings[0];
    }
}

// The stop is requested from within the open hook, so it arrives after the step has begun. The
// result must then be the ScanStopped error and not a partial list.
TEST(CarveStage, StopWhileParallelEndsWithScanStopped) {
    VTR_REQUIRE_FIXTURE(image, "carving-raw.img");
    const VolumeInfo volume = image_volume(image);
    const AllocationBitmap bitmap = ntfs_bitmap(volume);
    Stage stage;
    const CancelFlag cancel;
    CarveStageHooks hooks;
    // The lambda holds its own copy of `cancel`, so the request reaches the step only because
    // copies share one flag.
    hooks.open = [cancel](const VolumeInfo& v, uint64_t worker) {
        if (worker == 1) request_cancel(cancel);
        return open_read_ahead_source(v);
    };
    auto files = run_stage(volume, bitmap, 4, hooks, stage, cancel);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().kind, RecoveryErrorKind::ScanStopped);
}

}  // namespace
}  // namespace vtr
