#pragma once
// Preview and recovery of candidates: the command bodies, one function each.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/app_state.h"
#include "records/replies.h"

namespace vtr::app {

AppResult<PreviewContent> preview_file_content(AppState& state, const std::string& scan_id,
                                               const std::string& file_id, uint64_t max_bytes);

AppResult<RecoveryOutcome> recover_selected_files(AppState& state, const std::string& scan_id,
                                                  const std::vector<std::string>& file_ids,
                                                  const std::string& output_dir);

}  // namespace vtr::app
