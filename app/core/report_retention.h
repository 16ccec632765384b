#pragma once
// Which reports the window holds. A scan of a large disk holds hundreds of MiB, so a
// report stays only while the page can still ask for it: the scans the page was last
// handed (the one it shows and the one it showed before) and every scan whose job
// still runs. The others, with their progress records, are let go when a scan starts
// or a session loads; a later command naming one of them answers as it does for a
// scan never seen. A reader that holds a report's pointer keeps that report alive
// until it is done with it.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"

namespace vtr::app {

// The shown scan and the one shown before it.
constexpr size_t KEPT_SHOWN_SCANS = 2;

// Notes `scan_id` as the scan the page now shows, then lets go of every report and
// progress record that neither a shown scan nor a running job names.
void show_scan(AppState& state, const std::string& scan_id);

// Notes the arguments of the start call (JSON text) that made `scan_id` the shown
// scan; nothing when another scan has been shown since.
void remember_scan_start(AppState& state, const std::string& scan_id, std::string start_args);

// The scan the page was last handed, when the page started it and its job still
// runs: what a page loaded anew takes up.
struct RunningShownScan {
    std::string scan_id;
    std::string start_args;  // JSON text, as the page sent them
};
std::optional<RunningShownScan> running_shown_scan(AppState& state);

// The id of the report loaded from `path` before, when the file still has the
// identity it had then (`info`, taken without following a link) and `reports` still
// holds that very report under its id; nothing otherwise.
std::optional<std::string> held_session_report(AppState& state, const std::filesystem::path& path,
                                               const struct stat& info);

// Notes that `report`, now held in `reports`, was read from `path` as `file` was.
void remember_loaded_session(AppState& state, const std::filesystem::path& path, const FileIdentity& file,
                             const std::shared_ptr<const ScanReport>& report);

}  // namespace vtr::app
