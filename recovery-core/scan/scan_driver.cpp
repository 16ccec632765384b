#include "scan/scan_driver.h"

#include <algorithm>
#include <thread>

#include "disk/byte_source.h"
#include "disk/fs_probe.h"
#include "disk/partition_listing.h"
#include "ntfs_scan/pass_timing.h"
#include "refine/final_order.h"
#include "refine/interim_report.h"
#include "refine/noise_filter.h"
#include "scan/driver_state.h"
#include "scan/fs_family_table.h"
#include "scan/ntfs_stages.h"
#include "scan/stage_hooks.h"
#include "scan/volume_lookup.h"
#include "sink/scan_units.h"

namespace vtr {

void ScanRun::publish(ScanStepKey step, ScanStage stage, uint64_t step_scanned, uint64_t step_total,
                      std::string message) {
    publish_scan_progress(sink, step, stage, overall, total_units, step_scanned, step_total, results.size(),
                          std::move(message));
}

void ScanRun::publish_interim() {
    take_back_results();
    lent_to = lend_interim_report(volume, options, started_ms, boot_summary, results, warnings, sink, published_places);
    published_store = sink.reports_stored;
    published_results = results.size();
    published_warnings = warnings.size();
}

bool ScanRun::published_unchanged() const {
    // Steps only append, so equal sizes mean equal lists; a merge's publication while
    // the stage ran replaced the stored report (perhaps reusing the buffer of the
    // driver's last one), which then must be replaced again.
    return published_store != 0 && published_store == sink.reports_stored && published_results == results.size() &&
           published_warnings == warnings.size();
}

void ScanRun::publish_interim_if_changed() {
    if (!published_unchanged()) publish_interim();
}

void ScanRun::take_back_results() {
    if (!lent_to) return;
    // The report is immutable and shared: its candidates are copied, never moved, back.
    const std::vector<RecoverableFile>& lent = lent_to->results;
    for (size_t at = 0; at < lent.size(); ++at) results[published_places[at]] = lent[at];
    lent_to.reset();
}

std::vector<RecoverableFile>& ScanRun::whole_results() {
    take_back_results();
    return results;
}

size_t ScanRun::append_stage_results(std::vector<RecoverableFile> added, bool take_samples) {
    take_back_results();
    const size_t before = results.size();
    // The first stage's list becomes the results as it is: no candidate is moved.
    if (results.empty())
        results = std::move(added);
    else
        results.insert(results.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::span<RecoverableFile> fresh(results.data() + before, results.size() - before);
    if (take_samples) sample_candidate_content(reader, fresh);
    cache_scan_snapshots(volume, reader, fresh, started_ms, warnings);
    return fresh.size();
}

Result<void> check_scan_cancelled(const CancelFlag& cancel) {
    if (is_cancelled(cancel)) return fail(RecoveryError::scan_stopped());
    return {};
}

uint64_t choose_carve_worker_count(uint64_t bytes, const VolumeInfo& volume, unsigned parallelism) {
    if (bytes < 134217728) return 1;
    if (volume.media_kind != StorageMediaKind::Ssd) return 1;
    if (parallelism == 0) return 2;
    return std::min<uint64_t>(parallelism, 4);
}

uint64_t choose_carve_worker_count(uint64_t bytes, const VolumeInfo& volume) {
    return choose_carve_worker_count(bytes, volume, std::thread::hardware_concurrency());
}

// A span derived from a claim larger than the source would have the carvers walk
// zeros for ever. Every span the stages walk derives from the scan range and the
// boot sector, so both stop at the source's end, with a warning saying so.
uint64_t clamp_scan_range_to_source(ScanRun& run, uint64_t claimed) {
    const auto readable = readable_length(run.reader);
    if (!readable || claimed <= *readable) return claimed;
    const uint64_t kept = std::max<uint64_t>(1, *readable);
    // Two sizes that round to the same text would read as no difference at all.
    std::string claimed_text = format_size_text(claimed);
    std::string readable_text = format_size_text(*readable);
    if (claimed_text == readable_text) {
        claimed_text = std::to_string(claimed) + " bytes";
        readable_text = std::to_string(*readable) + " bytes";
    }
    run.warnings.push_back("The volume claims " + claimed_text + " but the source holds only " + readable_text +
                           " from the volume's start; the scan covers those bytes");
    if (run.boot && run.boot->bytes_per_sector != 0)
        run.boot->total_sectors = std::min(run.boot->total_sectors, *readable / run.boot->bytes_per_sector);
    return kept;
}

namespace {

void warn_unparsed_file_system(ScanRun& run) {
    if (run.options.metadata_scan || run.options.raw_mft_scan)
        run.warnings.push_back(run.volume.fs_type + " has no metadata recovery parser yet; enable file signature scan");
    if (!run.options.signature_scan)
        run.warnings.push_back("File signature scan is disabled; the current file system will not produce recovery candidates");
}

// The collectors test the stop flag between their units and return what they
// have; the driver keeps that and then stops, as after every other stage.
Result<void> add_recent_clues(ScanRun& run) {
    std::vector<RecoverableFile> clues = collect_recent_clues(run.volume, run.cancel);
    retain_kept_results(clues);
    if (!clues.empty()) {
        std::vector<RecoverableFile>& results = run.whole_results();
        results.insert(results.end(), std::make_move_iterator(clues.begin()), std::make_move_iterator(clues.end()));
    }
    run.publish_interim_if_changed();
    return check_scan_cancelled(run.cancel);
}

Result<void> add_system_copy_sources(ScanRun& run) {
    // The list is asked for only when there is a mounted volume to look in.
    collect_system_copy_sources(run.volume, [&run]() -> std::vector<RecoverableFile>& { return run.whole_results(); },
                                run.warnings, run.cancel);
    run.publish_interim_if_changed();
    return check_scan_cancelled(run.cancel);
}

}  // namespace

std::shared_ptr<const ScanReport> finish_scan(ScanRun& run, bool complete_stored) {
    // The stored report already holds the final list when the driver published it
    // from this very list (an interim report is the finalised copy of its list), else
    // the final list is published now. Either way no second copy of an unchanged list.
    const PassTimer timer(debug_timing_enabled());
    const bool placed = run.published_unchanged();  // the places of the final list are known
    if (!placed) {
        if (finalize_results(run.whole_results())) run.publish_interim();
        else run.publish_interim_if_changed();
    }
    // The final list's length: the published places' count when the list is not yet
    // in that order (an unpublished list is final itself).
    const size_t final_count = placed ? run.published_places.size() : run.results.size();
    run.overall = run.total_units;
    publish_scan_progress(run.sink, ScanStepKey::VolumeInfo, ScanStage::Completed, run.overall, run.total_units, 1,
                          1, final_count, "Scan complete");
    // A caller that keeps the report shared takes the stored one, ended in place: it
    // holds the final list already, and the driver's own list is released unread.
    std::shared_ptr<const ScanReport> completed;
    if (complete_stored && run.published_unchanged())
        completed = complete_stored_report(
            run.sink, [](ScanReport& stored) { stored.completed_ms = now_unix_ms(); }, run.lent_to ? 1 : 0);
    if (completed) {
        run.lent_to.reset();
        std::vector<RecoverableFile>().swap(run.results);
    } else {
        // That publication ordered this very list already: its places say where each
        // candidate goes, and the list is not ordered a second time.
        run.take_back_results();
        if (placed) apply_finalized_places(run.results, run.published_places);
        auto report = std::make_shared<ScanReport>();
        report->id = run.sink.scan_id;
        report->volume = run.volume;
        report->options = run.options;
        report->started_ms = run.started_ms;
        report->completed_ms = now_unix_ms();
        report->boot_sector = run.boot_summary;
        report->results = std::move(run.results);
        report->warnings = std::move(run.warnings);
        completed = std::move(report);
    }
    std::vector<size_t>().swap(run.published_places);
    timer.finish("scanner finish", ", results=" + std::to_string(completed->results.size()));
    return completed;
}

namespace {

Result<void> run_stages(ScanRun& run) {
    if (run.family) TRY(run.family->run_metadata_steps(run, *run.family));
    else warn_unparsed_file_system(run);
    if (run.options.metadata_scan) TRY(add_recent_clues(run));
    if (run.options.signature_scan) TRY(run_signature_step(run));
    if (run.options.metadata_scan) TRY(add_system_copy_sources(run));
    return {};
}

// A volume typed by its first structure may hold a second file system's too (one
// formatted over the other without wiping): the scan reads only the first, and says so.
void warn_other_file_system(ScanRun& run) {
    const auto readable = readable_length(run.reader);
    if (!readable) return;
    ReaderSource source(run.reader);
    if (const auto other = other_file_system_structures(source, *readable, run.volume.fs_type))
        run.warnings.push_back("Another file system's structures are present: the volume also holds " + *other +
                               "; it is scanned as " + run.volume.fs_type + " only");
}

// Every pass reads through readers of the one source, which share what failed: a
// range seen failing is asked for once, and one warning says how often it was not.
void warn_skipped_unreadable_ranges(ScanRun& run) {
    const BadRangeMemory::Counts counts = run.reader.bad_ranges().counts();
    if (counts.skipped_requests == 0) return;
    run.warnings.push_back("Parts of the source could not be read (" + std::to_string(counts.failed_ranges) +
                           " unreadable ranges); later passes skipped " + std::to_string(counts.skipped_requests) +
                           " reads of them instead of asking the source again");
}

// A volume marked unsupported is refused before the scan's reader is opened; the
// refusal names its file system, or, where none was recognised, reads the volume's
// first sectors again to say what failed there.
Result<VolumeReader> open_scan_reader(const VolumeInfo& volume) {
    auto reader = open_volume_reader(volume);
    if (reader || reader.error().kind != RecoveryErrorKind::UnsupportedFileSystem || !reader.error().detail.empty())
        return reader;
    return fail(RecoveryError::unsupported_file_system(unsupported_volume_reason(volume)));
}

Result<std::shared_ptr<const ScanReport>> run_scan(VolumeInfo volume, const ScanOptions& options, CancelFlag cancel,
                                                   ScanSink sink, bool complete_stored) {
    const int64_t started_ms = now_unix_ms();
    publish_scan_progress(sink, ScanStepKey::VolumeInfo, ScanStage::ReadingBootSector, 0, std::nullopt, 0, 1, 0,
                          "Step 0: reading volume information");
    TRY(check_scan_cancelled(cancel));
    VolumeReader reader = TRY(open_scan_reader(volume));
    ScanRun run{std::move(volume), options, std::move(cancel), std::move(sink), reader};
    run.started_ms = started_ms;
    run.family = find_fs_family(run.volume.fs_type);
    if (run.family && run.family->read_volume_information) TRY(run.family->read_volume_information(run));
    if (run.family) warn_other_file_system(run);

    if (!run.boot) {
        run.scan_range = scan_range_bytes(run.volume, run.boot_summary);
        // Without a size of the volume's own the range is a default, not a claim.
        if (run.volume.total_bytes) run.scan_range = clamp_scan_range_to_source(run, run.scan_range);
    }
    run.signature_range = std::max<uint64_t>(1, options.max_signature_bytes.value_or(run.scan_range));
    run.total_units =
        count_scan_units(run.family ? run.family->units : ScanUnitShape{}, options, run.scan_range, run.signature_range);
    run.publish(ScanStepKey::VolumeInfo, ScanStage::ReadingBootSector, 1, 1,
                "Step 0: volume information read complete, total scan range " + format_size_text(run.scan_range));
    // Step 0 publishes 0 candidates whatever the list holds (it is empty here).
    TRY(check_scan_cancelled(run.cancel));

    // A stage that ends in an error leaves no completion line behind its own lines:
    // the last of them, if held back, is stored now, so the map shows where it ended.
    Result<void> staged = run_stages(run);
    flush_scan_progress(run.sink);
    TRY(std::move(staged));
    warn_skipped_unreadable_ranges(run);
    return finish_scan(run, complete_stored);
}

}  // namespace

Result<ScanReport> run_volume_scan(VolumeInfo volume, const ScanOptions& options, CancelFlag cancel, ScanSink sink) {
    std::shared_ptr<const ScanReport> report =
        TRY(run_scan(std::move(volume), options, std::move(cancel), std::move(sink), false));
    // Built for this caller alone (nothing else holds it): moved out, not copied.
    return std::move(*std::const_pointer_cast<ScanReport>(report));
}

Result<std::shared_ptr<const ScanReport>> run_volume_scan_shared(VolumeInfo volume, const ScanOptions& options,
                                                                 CancelFlag cancel, ScanSink sink) {
    return run_scan(std::move(volume), options, std::move(cancel), std::move(sink), true);
}

Result<ScanReport> start_volume_scan(const std::string& volume_id, const ScanOptions& options, CancelFlag cancel,
                                     ScanSink sink) {
    VolumeInfo volume = TRY(find_scan_volume(volume_id));
    return run_volume_scan(std::move(volume), options, std::move(cancel), std::move(sink));
}

Result<std::shared_ptr<const ScanReport>> start_volume_scan_shared(const std::string& volume_id,
                                                                   const ScanOptions& options, CancelFlag cancel,
                                                                   ScanSink sink) {
    VolumeInfo volume = TRY(find_scan_volume(volume_id));
    return run_volume_scan_shared(std::move(volume), options, std::move(cancel), std::move(sink));
}

}  // namespace vtr
