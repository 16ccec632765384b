#pragma once
// Export of a scan's report as CSV or JSON (command body).
#include <string>

#include "core/app_error.h"
#include "core/app_state.h"

namespace vtr::app {

AppResult<void> export_scan_report(AppState& state, const std::string& scan_id, const std::string& format,
                                   const std::string& output_path);

}  // namespace vtr::app
