#include "commands/recovery_commands.h"

namespace vtr::app {

// Preview and recovery are not part of this build yet; the page gets a clear answer.
AppResult<PreviewContent> preview_file_content(AppState&, const std::string&, const std::string&, uint64_t) {
    return app_fail(AppError::from(RecoveryError::recovery_failed("preview is not available in this build yet")));
}

AppResult<RecoveryOutcome> recover_selected_files(AppState&, const std::string&, const std::vector<std::string>&,
                                                  const std::string&) {
    return app_fail(AppError::from(RecoveryError::recovery_failed("recovery is not available in this build yet")));
}

}  // namespace vtr::app
