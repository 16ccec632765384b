#pragma once
// The MFT slack pass: for each name carved from directory-record slack during the
// current-MFT pass, the deleted record that still maps its data, and the candidates.
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/slack_carving.h"
#include "ntfs_scan/record_lookup.h"
#include "records/candidate.h"

namespace vtr {

// The MFT slack pass over everything carved from directory-record slack during the
// current-MFT pass: index-entry candidates first, then file-name candidates.
std::vector<RecoverableFile> carve_slack_index_entries(const NtfsBootSector& boot,
                                                       const std::vector<FileNameSlackItem>& file_names,
                                                       const std::vector<IndexSlackItem>& index_entries,
                                                       const std::vector<MftRecord>& records, const DirectoryMap& map);
// The same over records of which the live files may be kept brief (`briefs`), with
// a lookup by number over both lists that the caller already holds.
std::vector<RecoverableFile> carve_slack_index_entries(const NtfsBootSector& boot,
                                                       const std::vector<FileNameSlackItem>& file_names,
                                                       const std::vector<IndexSlackItem>& index_entries,
                                                       const std::vector<MftRecord>& records,
                                                       const std::vector<BriefRecord>& briefs,
                                                       const RecordLookup& by_number, const DirectoryMap& map);

}  // namespace vtr
