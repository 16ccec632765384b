#pragma once
// Saved sessions: one compact JSON ScanReport per file in the application data
// folder ("vantrove/sessions" inside $APPDATA, else $XDG_DATA_HOME, else
// ~/.local/share). A file is named by its report's id with every character other
// than ASCII letters, digits, '-' and '_' dropped, plus ".json".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/app_state.h"
#include "records/replies.h"
#include "records/scan_report.h"

namespace vtr::app {

// The session folder, created with any missing parent.
AppResult<std::filesystem::path> sessions_dir();

// The kept characters of an id.
std::string sanitize_session_id(std::string_view id);

// The file of a session; an id with no kept character is SessionStorageUnavailable
// (and the folder is not touched).
AppResult<std::filesystem::path> session_file_path(std::string_view session_id);

// Writes the report as its session file (serialize_session_text's bytes). The bytes
// go to a temporary file in the same folder, which is flushed and then renamed over
// the old file, so a failed save never destroys a session that was saved before.
AppResult<void> save_session_file(const ScanReport& report);

// The session file of `session_id` opened for reading, when this process saved it and
// it is still the file it wrote (same file, size and modification time): its bytes are then the
// report's compact form. Nothing otherwise; the caller closes the descriptor.
std::optional<int> open_saved_session_file(std::string_view session_id);

// The command bodies. The listing summarises each file from its head
// (sessions/session_summary.h) and removes temporary files that killed saves left
// behind (sessions/session_temp_files.h), as a save does too; a load reads its file
// whole.
AppResult<void> save_session(AppState& state, const std::string& scan_id);
AppResult<std::vector<SessionSummary>> list_saved_sessions();
AppResult<std::string> load_session(AppState& state, const std::string& session_id);
AppResult<void> delete_session(const std::string& session_id);

}  // namespace vtr::app
