// Passes still to be written; each leaves its list empty.
#include "ntfs_scan/metadata_state.h"

namespace vtr {

void carve_directory_record_slack(MetadataScanState&, ByteView, uint64_t) {}
void run_usn_pass(MetadataScanState&) {}
void run_logfile_pass(MetadataScanState&) {}
void run_directory_index_pass(MetadataScanState&) {}
void run_mft_slack_pass(MetadataScanState&) {}
void run_attribute_list_pass(MetadataScanState&) {}

}  // namespace vtr
