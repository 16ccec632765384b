#pragma once
// Writes selected candidates of one scan out as files: each one from exactly one
// source, under a collision-free name in a folder that lies on other storage than
// the scanned source, with the SHA-256 of exactly the bytes written.
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.h"
#include "records/scan_report.h"
#include "recover/candidate_source.h"
#include "util/result.h"

namespace vtr {

// The body of the recover_selected_files command, after the report was found and
// copied. An error fails the whole call (output folder on the scanned source, the
// folder cannot be created, the source cannot be opened); every per-file problem is
// a RecoveryFailure entry, and a file that failed leaves nothing under its name in the
// folder. Ids are handled in request order, duplicates again.
Result<RecoveryOutcome> recover_files(const ScanReport& report, const std::vector<std::string>& ids,
                                      std::string_view output_folder, const LiveCopyIds& live_copy_ids);

}  // namespace vtr
