#pragma once
// Candidates from directory slack: index entries carved from index nodes or from a
// directory record's slack ("ntfs-index-"), and old $FILE_NAME structures of a
// directory record's slack ("ntfs-mft-slack-"); and the MFT slack pass, which tries
// to find, for each carved name, the deleted record that still maps the data.
#include <cstdint>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/index_entries.h"
#include "ntfs/record_queries.h"
#include "ntfs/slack_carving.h"
#include "records/candidate.h"

namespace vtr {

// `matched` is the deleted record found for the name, or null.
RecoverableFile build_directory_slack_candidates(uint64_t directory_record, const FileNameAttr& file_name,
                                                 const MftRecord* matched, const DirectoryMap& map, uint64_t offset);

// `referenced` is the record the entry's file reference names, or null when it lies
// outside the records read.
RecoverableFile build_index_entry_candidates(uint64_t directory_record, const IndexEntry& entry,
                                             const MftRecord* referenced, const DirectoryMap& map);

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

// Quality of a candidate whose data comes from the deleted file record `m`.
RecoveryQuality quality_from_deleted_record(const MftRecord& m, uint64_t size);

// True when the record's primary name has the carved name's creation or
// modification time, or the same name ignoring ASCII case.
bool record_matches_carved_name(const MftRecord& record, const FileNameAttr& carved);

}  // namespace vtr
