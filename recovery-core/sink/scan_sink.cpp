#include "sink/scan_sink.h"

#include <utility>

namespace vtr {

namespace {

StepStatus status_for_update(const ScanProgressUpdate& update) {
    if (!update.step_total) return StepStatus::Running;
    if (*update.step_total == 0) return StepStatus::Skipped;
    return update.step_scanned < *update.step_total ? StepStatus::Running : StepStatus::Completed;
}

void move_other_steps(std::vector<ScanStep>& steps, ScanStepKey key) {
    for (ScanStep& step : steps) {
        bool open = step.status == StepStatus::Pending || step.status == StepStatus::Running;
        if (step.key < key && open) {
            step.status = StepStatus::Completed;
            if (step.total && *step.total > step.scanned) step.scanned = *step.total;
        } else if (step.key > key && step.status == StepStatus::Running) {
            step.status = StepStatus::Pending;
        }
    }
}

}  // namespace

ScanProgress apply_step_update(ScanSink& sink, const ScanProgressUpdate& update) {
    move_other_steps(sink.steps, update.step);
    for (ScanStep& step : sink.steps) {
        if (step.key != update.step) continue;
        step.status = status_for_update(update);
        step.scanned = update.step_scanned;
        step.total = update.step_total;
        step.discovered_files = update.discovered_files;
        step.message = update.message;
        break;
    }
    ScanProgress snapshot;
    snapshot.scan_id = sink.scan_id;
    snapshot.stage = update.stage;
    snapshot.scanned_records = update.scanned_records;
    snapshot.total_records = update.total_records;
    snapshot.discovered_files = update.discovered_files;
    snapshot.message = update.message;
    snapshot.steps = sink.steps;
    return snapshot;
}

void publish_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                           std::optional<uint64_t> total_records, uint64_t step_scanned, uint64_t step_total,
                           uint64_t discovered_files, std::string message) {
    ScanProgressUpdate update{step,         stage,      scanned_records,  total_records,
                              step_scanned, step_total, discovered_files, std::move(message)};
    ScanProgress snapshot = apply_step_update(sink, update);
    if (!sink.progress) return;
    std::string key = sink.scan_id;
    ScanProgress replaced;
    {
        std::lock_guard<std::mutex> lock(sink.progress->mutex);
        ScanProgress& slot = sink.progress->entries[std::move(key)];
        replaced = std::exchange(slot, std::move(snapshot));
    }
}

void report_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                          uint64_t total_records, uint64_t step_scanned, uint64_t step_total,
                          uint64_t discovered_files, std::string message) {
    publish_scan_progress(sink, step, stage, scanned_records, total_records, step_scanned, step_total,
                          discovered_files, std::move(message));
}

void store_scan_report(ScanSink& sink, std::shared_ptr<const ScanReport> report) {
    if (!sink.reports) return;
    std::string key = sink.scan_id;
    std::shared_ptr<const ScanReport> replaced;
    {
        std::lock_guard<std::mutex> lock(sink.reports->mutex);
        replaced = std::exchange(sink.reports->entries[std::move(key)], std::move(report));
    }
    // The replaced report (possibly a million candidates) is released here, outside the lock.
}

}  // namespace vtr
