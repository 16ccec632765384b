#pragma once
// Candidates built from FILE records: one builder shared by the current MFT, the
// final collect, the residual carving and $LogFile images, which differ only in
// the source, the image offset and Recycle Bin information they pass.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/index_entries.h"
#include "ntfs/recycle_bin.h"
#include "records/candidate.h"

namespace vtr {

// A record found in raw volume bytes, with the byte offset of its "FILE" signature.
using CarvedRecord = std::pair<MftRecord, uint64_t>;

// Nothing for a record without a primary name; never fails. Safe to call on several
// threads at once over shared read-only inputs.
std::optional<RecoverableFile> build_record_candidate(MftRecord record, const NtfsBootSector& boot,
                                                      const DirectoryMap& map, DiscoverySource source,
                                                      std::optional<uint64_t> offset,
                                                      std::optional<RecycleInfo> recycle);

// Step 1's final collect over every parsed record, in record order. The records that
// give candidates are moved from; the list itself is left to the caller, which may
// release it where its release costs nothing. The result has room for
// `extra_capacity` more, so lists appended to it move only once. It is built in the
// memory of `storage` (emptied first), a list of the scan's whose pages are already
// in use: a fresh list of a few hundred thousand candidates would first-touch tens
// of megabytes, which costs more than building the candidates. A long list is built
// in parts on several threads, each candidate in its final place.
std::vector<RecoverableFile> collect_metadata_candidates(std::vector<MftRecord>&& records, const DirectoryMap& map,
                                                         const RecycleInfoMap& recycle_map,
                                                         const NtfsBootSector& boot, size_t extra_capacity = 0,
                                                         std::vector<RecoverableFile> storage = {});

// Moves the candidates of every list of `lists` to the end of `out`, in order, a
// long run of them in parts on several threads; the lists keep their moved-from
// candidates for the caller to release.
void append_lists(std::vector<RecoverableFile>& out, std::span<std::vector<RecoverableFile>* const> lists);

// Candidates of residual records (consumed), in input order; directories give none.
std::vector<RecoverableFile> collect_residual_candidates(std::vector<CarvedRecord> records, const DirectoryMap& map,
                                                         const NtfsBootSector& boot);

// True when the index entry still names this record: same name ignoring ASCII case,
// same parent, same real size.
bool name_key_eq_ignore_case(const FileNameAttr& name, const IndexEntry& entry);

// Whether the candidate that `entry`, an entry of directory `directory_record`'s
// index, gives from the deleted file record `record` (which it names) is settled
// from the start by the record's own candidate in the final collect: the same name,
// path, size and modification time, and the record's candidate rated no worse. Both
// read the same bytes, so every later judgement of those bytes (the noise filter,
// reallocated clusters, a content sample) rates them alike and the record's
// candidate, which comes first, always outranks it: the index candidate would only
// ride along to be dropped. False whenever the collect gives the record no plain
// candidate or a later pass may still change it (an attribute list).
bool index_entry_settled_by_record(uint64_t directory_record, const IndexEntry& entry, const MftRecord& record,
                                   const DirectoryMap& map);

// Times of a candidate from the record's standard information, else from its
// primary name (which the caller has checked is present).
void copy_record_times(RecoverableFile& file, const MftRecord& record);

// Bytes of a compression unit: the record's exponent clamped to 1..8 (0 counts as 1).
uint64_t compression_unit_bytes(const NtfsBootSector& boot, uint16_t exponent);

}  // namespace vtr
