#pragma once
// The state of one running scan, shared by the driver's step functions. Lives on the
// scan job's thread for one call of run_volume_scan.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/allocation_counts.h"
#include "disk/cancel_flag.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "records/scan_report.h"
#include "sink/scan_sink.h"
#include "util/result.h"

namespace vtr {

struct FsFamily;

struct ScanRun {
    ScanRun(VolumeInfo v, const ScanOptions& o, CancelFlag c, ScanSink s, VolumeReader& r)
        : volume(std::move(v)), options(o), cancel(std::move(c)), sink(std::move(s)), reader(r) {}

    VolumeInfo volume;
    const ScanOptions& options;
    CancelFlag cancel;
    ScanSink sink;
    VolumeReader& reader;

    int64_t started_ms = 0;
    std::vector<std::string> warnings;
    std::vector<RecoverableFile> results;
    uint64_t overall = 0;        // scan units done
    uint64_t total_units = 1;    // fixed after Step 0
    uint64_t scan_range = 1;
    uint64_t signature_range = 1;
    const FsFamily* family = nullptr;  // null: a file system no family row knows
    // `boot` stops at the source's end, for every span a stage walks; `described_boot`
    // is the volume as its boot sector describes it, against which the metadata step
    // judges what record 0 claims (a source cut short is not a smaller volume).
    std::optional<NtfsBootSector> boot;
    std::optional<NtfsBootSector> described_boot;
    std::optional<NtfsBootSummary> boot_summary;
    std::optional<uint64_t> mft_estimate;
    // Set when nothing on the volume confirms the NTFS geometry the scan reads by:
    // the note every candidate read through its data runs carries.
    std::optional<std::string> unconfirmed_geometry;
    std::optional<AllocationBitmap> bitmap;  // NTFS, from Step 0
    AllocationCounts bitmap_counts;          // of `bitmap`, for the reallocation check
    uint64_t discovered = 0;                 // overwritten by the stage merges

    // A progress line with the overall total and the overall counter.
    void publish(ScanStepKey step, ScanStage stage, uint64_t step_scanned, uint64_t step_total, std::string message);
    // An interim report of the results so far. It takes the candidates it shows from
    // `results` (lending them, see lent_to): a list that no later step reads again is
    // never copied.
    void publish_interim();
    // The same, unless the stored report is still the driver's last one and the
    // results and warnings have not grown since (a step that found nothing): each
    // publication copies every result.
    void publish_interim_if_changed();
    // Whether the stored report is the driver's last one, made from the list as it is.
    bool published_unchanged() const;
    uint64_t published_store = 0;  // the sink's store count right after the driver's last report
    size_t published_results = 0;
    size_t published_warnings = 0;
    // Where each candidate of the driver's last report stands in `results`, in the
    // report's order (finalized_places of the list as it was then).
    std::vector<size_t> published_places;
    // The driver's last report, when it took its candidates from `results` by move
    // (see publish_interim): `results` then holds emptied candidates at the places
    // in `published_places`, until take_back_results copies them back from it. Only
    // sizes may be read from a lent list; whole_results hands out the whole one.
    std::shared_ptr<const ScanReport> lent_to;
    void take_back_results();
    std::vector<RecoverableFile>& whole_results();
    // Appends a stage's refined candidates, then samples (when asked) and caches the
    // added ones, never earlier results. Returns how many were added.
    size_t append_stage_results(std::vector<RecoverableFile> added, bool take_samples);
};

// Ends the scan: the final list in order, the completing progress line, and the final
// report. With `complete_stored`, the report the driver stored last becomes the final
// one in place when it holds the final list and the map alone holds it (the
// driver's own list is then released); otherwise the report is built from the
// driver's list, which it takes, and the stored one is left as it was.
std::shared_ptr<const ScanReport> finish_scan(ScanRun& run, bool complete_stored);

// A boot sector or a partition entry can claim more than the source holds (a damaged
// field, a truncated image): the claimed span is cut to the source's real length, with
// a warning, and so is the boot sector the stages see.
uint64_t clamp_scan_range_to_source(ScanRun& run, uint64_t claimed);
// The NTFS half of Step 0: boot sector, record estimate and the allocation bitmap.
// The report keeps the boot sector as written; the stages see its size clamped.
Result<void> read_ntfs_volume_information(ScanRun& run);
Result<void> run_ntfs_metadata_step(ScanRun& run);
Result<void> run_ntfs_residual_step(ScanRun& run);
// The metadata step of a family whose deleted-entry scan stands in for the MFT.
Result<void> run_entry_scan_step(ScanRun& run, const FsFamily& family);
Result<void> run_signature_step(ScanRun& run);

}  // namespace vtr
