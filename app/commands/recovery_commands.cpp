/*
 * Looks up the stored report of a scan, works out which live copies may be read, and hands both to
 * the preview or recovery code. Failures from that code are converted to AppError, so callers see
 * one error type.
 */
#include "commands/recovery_commands.h"

#include "recover/preview.h"
#include "recover/recover_files.h"

namespace vtr::app {
namespace {

// A LiveCopy candidate names a file to copy; only those found by a scan started in
// this run are honoured (a report loaded from a session file has no progress record).
LiveCopyIds live_copies_of_this_run(AppState& state, const std::string& scan_id, const ScanReport& report) {
    // An empty set means that no live copy is honoured, which is the outcome for a scan without a
    // progress record.
    LiveCopyIds ids;
    if (!has_progress(state, scan_id)) return ids;
    for (const auto& candidate : report.results)
        if (candidate.source == DiscoverySource::LiveCopy) ids.insert(candidate.id);
    return ids;
}

bool holds_result(const ScanReport& report, const std::string& file_id) {
    for (const auto& candidate : report.results)
        if (candidate.id == file_id) return true;
    return false;
}

}  // namespace

// Checks run from the outside in: the report must exist, then the file must be in it, and only
// then is content built.
AppResult<PreviewContent> preview_file_content(AppState& state, const std::string& scan_id,
                                               const std::string& file_id, uint64_t max_bytes) {
    const auto report = find_report(state, scan_id);
    if (!report) return app_fail(AppError::scan_not_complete(scan_id));
    // An id that is not in the report ends the call here, with an error that carries the file id
    // rather than the scan id.
    if (!holds_result(*report, file_id)) return app_fail(AppError::scan_not_found(file_id));
    auto content = build_preview_content(*report, file_id, max_bytes, live_copies_of_this_run(state, scan_id, *report));
    if (!content) return app_fail(AppError::from(std::move(content).error()));
    return std::move(*content);
}

// Unlike the preview, this does not look the ids up first; the list goes to recover_files as
// given, together with the report it refers to.
AppResult<RecoveryOutcome> recover_selected_files(AppState& state, const std::string& scan_id,
                                                  const std::vector<std::string>& file_ids,
                                                  const std::string& output_dir) {
    const auto report = find_report(state, scan_id);
    if (!report) return app_fail(AppError::scan_not_complete(scan_id));
    auto outcome = recover_files(*report, file_ids, output_dir, live_copies_of_this_run(state, scan_id, *report));
    if (!outcome) return app_fail(AppError::from(std::move(outcome).error()));
    return std::move(*outcome);
}

}  // namespace vtr::app
