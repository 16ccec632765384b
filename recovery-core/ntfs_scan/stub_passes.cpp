// Passes still to be written; each leaves its list empty.
#include "ntfs_scan/metadata_state.h"

namespace vtr {

void run_usn_pass(MetadataScanState&) {}
void run_logfile_pass(MetadataScanState&) {}

}  // namespace vtr
