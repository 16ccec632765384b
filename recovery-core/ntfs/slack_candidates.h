#pragma once
// Candidates from directory slack: index entries carved from index nodes or from a
// directory record's slack ("ntfs-index-"), and old $FILE_NAME structures of a
// directory record's slack ("ntfs-mft-slack-").
#include <cstdint>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/index_entries.h"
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

// Quality of a candidate whose data comes from the deleted file record `m`.
RecoveryQuality quality_from_deleted_record(const MftRecord& m, uint64_t size);

// The size of the candidate an index entry gives: the data size of the deleted file
// record `m` it names when that record has one, else the larger of the entry's sizes.
uint64_t index_entry_candidate_size(const IndexEntry& entry, const MftRecord* m);

// True when the record's primary name has the carved name's creation or
// modification time, or the same name ignoring ASCII case.
bool record_matches_carved_name(const MftRecord& record, const FileNameAttr& carved);

}  // namespace vtr
