#pragma once
// Opening a copy found beneath a mounted root (a snapshot's, or the scanned
// volume's own Windows.old and File History folders) when it is recovered or
// previewed, maybe long after the scan: the copy may have been swapped for a link,
// a FIFO or a device node since, or the folder mounted over. Only the root the scan
// used (same device and inode) and only a regular file beneath it, reached through
// no link and no other mount, is read.
#include <string>

#include "recover/unique_fd.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

// The open copy at `relative` ("a/b/c") beneath `root`; `shown` names the candidate
// in the error.
Result<UniqueFd> open_rooted_copy(const CopyRoot& root, const std::string& relative, const std::string& shown);

}  // namespace vtr
