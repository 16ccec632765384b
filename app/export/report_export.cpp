#include "export/report_export.h"

namespace vtr::app {

// Not part of this build yet; the page gets a clear answer.
AppResult<void> export_scan_report(AppState&, const std::string&, const std::string&, const std::string&) {
    return app_fail(AppError::io("report export is not available in this build yet"));
}

}  // namespace vtr::app
