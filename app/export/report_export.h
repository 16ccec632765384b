#pragma once
// Export of a scan's report as CSV or JSON (command body). The report is the
// immutable snapshot held for the scan, written outside every lock. The file is
// written whole beside the target and then renamed over it, so a failed export
// leaves an earlier file of that name untouched and no partial file behind.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/app_state.h"
#include "records/scan_report.h"
#include "util/result.h"

namespace vtr::app {

enum class ReportFormat : uint8_t { Csv, Json };

// "csv" or "json" in any ASCII letter case; nothing else (" csv" included).
std::optional<ReportFormat> parse_report_format(std::string_view format);

// The details of the export's own refusals, shown as "I/O error: " and the detail.
inline constexpr std::string_view EXPORT_NOT_A_REGULAR_FILE =
    "a report can only be written to a regular file, not to a device, pipe or socket";
inline constexpr std::string_view EXPORT_ON_SOURCE = "a report cannot be written to the source volume being scanned";

// Refuses a target the export must not write: an existing non-regular file (a device
// node such as the scanned disk, /dev/null, a FIFO) with EXPORT_NOT_A_REGULAR_FILE;
// one whose folder shares storage with the scanned source, or the source image
// itself, with EXPORT_ON_SOURCE. A source that no longer exists is not checked: a
// loaded session of a removed disk still exports.
Result<void> check_export_target(const VolumeInfo& source, const std::string& output_path);

// Writes the report to `output_path` (temporary file, flush, rename).
Result<void> write_scan_report_file(const ScanReport& report, ReportFormat format, const std::string& output_path);

AppResult<void> export_scan_report(AppState& state, const std::string& scan_id, const std::string& format,
                                   const std::string& output_path);

}  // namespace vtr::app
