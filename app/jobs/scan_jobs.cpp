/*
 * Runs scans on background threads and answers the page's questions about them.
 * start_background_scan enters the scan in the cancel flag, progress and running-job maps, then
 * starts a thread that runs the driver, stores the final report or the reason there is none, and
 * releases the job last. Progress is polled from the shared maps, and stop_scan reaches a running
 * driver through its cancel flag. Each map has its own mutex, and the functions here lock one at a
 * time, so no lock order arises between them.
 */
#include "jobs/scan_jobs.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/report_retention.h"
#include "ntfs_scan/pass_timing.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"

namespace vtr::app {

namespace {

enum class JobOutcome { Completed, Stopped, Failed };

bool scan_has_ended(ScanStage stage) {
    return stage == ScanStage::Completed || stage == ScanStage::Cancelled || stage == ScanStage::Failed;
}

// Everything the scan thread needs, owned jointly by the starter and the thread. It shares the
// maps themselves instead of pointing at the AppState, so the thread does not depend on that
// object's lifetime.
struct ScanJob {
    ScanOptions options;
    std::string scan_id;
    std::vector<ScanStep> steps;
    ScanTarget target;
    std::shared_ptr<ScanReportMap> reports;
    std::shared_ptr<ScanProgressMap> progress;
    std::shared_ptr<CancelFlagMap> cancel_flags;
    std::shared_ptr<JobRegistry> jobs;
    CompletedReportKeeper keep_report;
    CancelFlag cancel;
};

// Settles one step when the job ends. A Pending step becomes Skipped if the job completed and
// otherwise stays Pending, as it never began; a Running step becomes Completed, Cancelled or
// Failed with the job.
void finalize_step(ScanStep& step, JobOutcome outcome) {
    const bool open = step.status == StepStatus::Pending || step.status == StepStatus::Running;
    if (!open && step.status != StepStatus::Completed) return;  // Skipped, Cancelled, Failed stay
    if (step.status == StepStatus::Pending) {
        if (outcome == JobOutcome::Completed) step.status = StepStatus::Skipped;
        return;
    }
    if (step.status == StepStatus::Running && outcome != JobOutcome::Completed) {
        step.status = outcome == JobOutcome::Stopped ? StepStatus::Cancelled : StepStatus::Failed;
        return;
    }
    // Running and already Completed steps get here; after a stop or a failure a Completed step is
    // left as it is.
    if (outcome == JobOutcome::Completed) {
        step.status = StepStatus::Completed;
        // Brings a counter that lags up to its total, so 480 of 500 ends as 500 of 500; a higher
        // count is never lowered.
        if (step.total && step.scanned < *step.total) step.scanned = *step.total;
    }
}

// Used for the stored final entry and again by get_scan_progress when only the report is left, so
// both give the same message.
std::string join_warnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return "Scan complete";
    std::string text;
    for (size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) text += "; ";
        text += warnings[i];
    }
    return text;
}

// Returns a copy, empty for an unknown scan. It takes progress.mutex itself, so callers must not
// hold that lock yet.
std::vector<ScanStep> snapshot_steps(ScanProgressMap& progress, const std::string& scan_id) {
    std::lock_guard lock(progress.mutex);
    auto it = progress.entries.find(scan_id);
    return it == progress.entries.end() ? std::vector<ScanStep>{} : it->second.steps;
}

void remove_cancel_flag(CancelFlagMap& flags, const std::string& scan_id) {
    std::lock_guard lock(flags.mutex);
    flags.entries.erase(scan_id);
}

// The last progress entry of a scan that did not complete.
void store_unfinished_progress(ScanProgressMap& progress, const std::string& scan_id, JobOutcome outcome,
                               std::string message) {
    ScanProgress final_entry;
    final_entry.scan_id = scan_id;
    final_entry.stage = outcome == JobOutcome::Stopped ? ScanStage::Cancelled : ScanStage::Failed;
    final_entry.message = std::move(message);
    // Read before the lock below is taken, since snapshot_steps locks the same mutex.
    final_entry.steps = snapshot_steps(progress, scan_id);
    for (auto& step : final_entry.steps) finalize_step(step, outcome);
    std::lock_guard lock(progress.mutex);
    progress.entries.insert_or_assign(scan_id, std::move(final_entry));
}

// Publishes a completed scan in a fixed order: the keeper gets the report, the map gets it next,
// and the Completed progress entry comes last. A page that sees Completed can therefore already
// ask for the report.
void store_completed(ScanJob& job, std::shared_ptr<const ScanReport> report) {
    // The driver's report carries the sink's id, the job's; a report under another
    // id (never made so) is stored as a copy under the job's.
    if (report->id != job.scan_id) {
        auto renamed = std::make_shared<ScanReport>(*report);
        renamed->id = job.scan_id;
        report = std::move(renamed);
    }
    ScanProgress final_entry;
    final_entry.scan_id = job.scan_id;
    final_entry.stage = ScanStage::Completed;
    final_entry.message = join_warnings(report->warnings);
    final_entry.total_records = report->results.size();
    final_entry.scanned_records = report->results.size();
    final_entry.discovered_files = report->results.size();
    final_entry.steps = snapshot_steps(*job.progress, job.scan_id);
    for (auto& step : final_entry.steps) finalize_step(step, JobOutcome::Completed);
    // The report the map may hold already (the driver ends its last interim report in
    // place): saved from the same list, stored again as the same report.
    if (job.keep_report) {
        const PassTimer timer(debug_timing_enabled());
        // Called with no lock held, so a slow save does not block readers of the maps.
        job.keep_report(*report);
        timer.finish("job session save", "");
    }
    std::shared_ptr<const ScanReport> replaced;
    {
        std::lock_guard lock(job.reports->mutex);
        // If no interim report was published, operator[] makes an empty slot and `replaced` is
        // null.
        replaced = std::exchange(job.reports->entries[job.scan_id], std::move(report));
    }
    // An interim report replaced here (possibly a million candidates) is freed outside the lock.
    replaced.reset();
    std::lock_guard lock(job.progress->mutex);
    job.progress->entries.insert_or_assign(job.scan_id, std::move(final_entry));
}

// A target held as a string goes to the driver by id, otherwise its VolumeInfo is passed on. The
// sink gets the same shared maps that the page's calls read.
Result<std::shared_ptr<const ScanReport>> run_driver(ScanJob& job) {
    ScanSink sink{job.scan_id, job.steps, job.progress, job.reports};
    if (auto* id = std::get_if<std::string>(&job.target))
        return start_volume_scan_shared(*id, job.options, job.cancel, std::move(sink));
    return run_volume_scan_shared(std::get<VolumeInfo>(job.target), job.options, job.cancel, std::move(sink));
}

// Wakes the waiters on `ended` after the id has left `running`, so they see the job gone when they
// check again.
void release_job(JobRegistry& jobs, const std::string& scan_id) {
    std::lock_guard lock(jobs.mutex);
    if (auto it = jobs.running.find(scan_id); it != jobs.running.end()) jobs.running.erase(it);
    jobs.ended.notify_all();
}

void scan_job_thread(ScanJob& job) {
    // Starts as a failure so that an exception of unknown type, which sets nothing below, still
    // ends in a stored error.
    Result<std::shared_ptr<const ScanReport>> outcome = fail(RecoveryError::io("scan job failed unexpectedly"));
    try {
        outcome = run_driver(job);
    } catch (const std::exception& e) {
        outcome = fail(RecoveryError::io(std::string("scan job failed unexpectedly: ") + e.what()));
    } catch (...) {
    }
    // From here a late stop finds no flag. It may still write its "Stopping scan..." message, but
    // the final entry stored below replaces the whole record.
    remove_cancel_flag(*job.cancel_flags, job.scan_id);
    // Nothing may escape from here: release_job runs after this function in the same thread body
    // and would be skipped, leaving the id in `running`.
    try {
        if (outcome.has_value()) {
            store_completed(job, std::move(*outcome));
        } else if (outcome.error().kind == RecoveryErrorKind::ScanStopped) {
            store_unfinished_progress(*job.progress, job.scan_id, JobOutcome::Stopped, "Scan stopped");
        } else {
            store_unfinished_progress(*job.progress, job.scan_id, JobOutcome::Failed,
                                      fmt_recovery_error(outcome.error()));
        }
    } catch (...) {
        // Out of memory while storing: the last published state stays.
    }
}

}  // namespace

// Ids rise strictly within the process, even when the clock stands still or steps back: two calls
// at millisecond 1000 give scan-1000 and scan-1001.
std::string make_scan_id() {
    static std::atomic<int64_t> last_ms{0};
    int64_t now = std::max<int64_t>(0, now_unix_ms());
    int64_t previous = last_ms.load();
    int64_t chosen = 0;
    do {
        // A failed exchange reloads `previous` with the other thread's value, so the choice is
        // made anew on each turn.
        chosen = now > previous ? now : previous + 1;
    } while (!last_ms.compare_exchange_weak(previous, chosen));
    return "scan-" + std::to_string(chosen);
}

// Lists the steps in display order. VolumeInfo is always there; with only the metadata and
// signature scans chosen, the list is VolumeInfo, Metadata, Signature.
std::vector<ScanStep> build_scan_steps(const ScanOptions& options) {
    std::vector<ScanStep> steps;
    auto add = [&](ScanStepKey key) {
        ScanStep step;
        step.key = key;
        step.label = std::string(scan_step_label(key));
        steps.push_back(std::move(step));
    };
    add(ScanStepKey::VolumeInfo);
    if (options.metadata_scan) add(ScanStepKey::Metadata);
    if (options.raw_mft_scan) add(ScanStepKey::ResidualMft);
    if (options.signature_scan) add(ScanStepKey::Signature);
    return steps;
}

AppResult<std::string> start_background_scan(AppState& state, ScanTarget target, ScanOptions options,
                                             CompletedReportKeeper keep_report) {
    auto job = std::make_shared<ScanJob>();
    job->scan_id = make_scan_id();
    // Must come before the options are moved into the job.
    job->steps = build_scan_steps(options);
    job->options = std::move(options);
    job->target = std::move(target);
    job->reports = state.reports;
    job->progress = state.progress;
    job->cancel_flags = state.cancel_flags;
    job->jobs = state.jobs;
    job->keep_report = std::move(keep_report);
    job->cancel = new_cancel_flag();
    {
        // The three registrations come before the thread starts. A scan that ended at once would
        // otherwise clean up first, and these inserts would then bring back its flag, its queued
        // state and its running mark.
        std::lock_guard lock(state.cancel_flags->mutex);
        state.cancel_flags->entries.insert_or_assign(job->scan_id, job->cancel);
    }
    {
        ScanProgress initial;
        initial.scan_id = job->scan_id;
        initial.message = "Background scan queued";
        initial.steps = job->steps;
        std::lock_guard lock(state.progress->mutex);
        state.progress->entries.insert_or_assign(job->scan_id, std::move(initial));
    }
    {
        std::lock_guard lock(state.jobs->mutex);
        state.jobs->running.insert(job->scan_id);
    }
    // The lambda holds its own reference to the job, which keeps it alive after this function
    // returns.
    const bool started = state.start_thread([job] {
        scan_job_thread(*job);
        release_job(*job->jobs, job->scan_id);
    });
    // No thread will clean up, so its work is done here. The caller still gets an id, and the
    // failure shows in that scan's progress.
    if (!started) {
        remove_cancel_flag(*state.cancel_flags, job->scan_id);
        store_unfinished_progress(*state.progress, job->scan_id, JobOutcome::Failed,
                                  fmt_recovery_error(RecoveryError::os(EAGAIN)));
        release_job(*state.jobs, job->scan_id);
    }
    // The page shows the new scan from here on; what it can no longer reach goes.
    show_scan(state, job->scan_id);
    return job->scan_id;
}

std::vector<ScanStep> get_progress_snapshot(AppState& state, const std::string& scan_id) {
    return snapshot_steps(*state.progress, scan_id);
}

// Only asks for the stop: the stage changes when the job thread stores its final entry. An unknown
// or ended scan is no error.
AppResult<void> stop_scan(AppState& state, const std::string& scan_id) {
    std::optional<CancelFlag> flag;
    {
        std::lock_guard lock(state.cancel_flags->mutex);
        auto it = state.cancel_flags->entries.find(scan_id);
        // Copied out so that the cancel request is made without the map's lock.
        if (it != state.cancel_flags->entries.end()) flag = it->second;
    }
    if (flag) request_cancel(*flag);
    std::lock_guard lock(state.progress->mutex);
    auto it = state.progress->entries.find(scan_id);
    // A scan that has already ended keeps the message it ended with: a stop that
    // comes after the end would otherwise replace "Scan complete", the scan's
    // warnings or its failure with a stop that never happens.
    if (it != state.progress->entries.end() && !scan_has_ended(it->second.stage)) {
        it->second.message = "Stopping scan...";
        for (auto& step : it->second.steps)
            if (step.status == StepStatus::Running) step.message = "Stopping scan...";
    }
    return {};
}

AppResult<ScanProgress> get_scan_progress(AppState& state, const std::string& scan_id) {
    {
        std::lock_guard lock(state.progress->mutex);
        auto it = state.progress->entries.find(scan_id);
        if (it != state.progress->entries.end()) return it->second;
    }
    // A report may be held without a progress record; it answers as a completed scan with an empty
    // step list.
    auto report = find_report(state, scan_id);
    if (!report) return app_fail(AppError::scan_not_found(scan_id));
    ScanProgress done;
    done.scan_id = scan_id;
    done.stage = ScanStage::Completed;
    done.total_records = report->results.size();
    done.scanned_records = report->results.size();
    done.discovered_files = report->results.size();
    done.message = join_warnings(report->warnings);
    return done;
}

}  // namespace vtr::app
