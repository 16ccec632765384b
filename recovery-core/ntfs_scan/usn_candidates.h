#pragma once
// The pieces of the USN journal pass that decide what becomes a candidate: the
// extension test, the rename history per file reference, the newest-first order and
// the two builders (a delete event whose FILE record is still a deleted file, and a
// name known only from the journal).
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/usn.h"
#include "records/candidate.h"

namespace vtr {

using UsnRenameMap = std::unordered_map<uint64_t, UsnRenameEntry>;

// The reason texts of metadata-only candidates.
inline constexpr const char* USN_NOTE_GONE = "referenced MFT record is no longer readable";
inline constexpr const char* USN_NOTE_REUSED =
    "referenced MFT record has been reused or its sequence number no longer matches";
inline constexpr const char* USN_NOTE_NOT_DELETED = "referenced MFT record is not a deleted file anymore";

// True for names whose extension (after the last '.', ASCII case-insensitive) is one
// of the document, picture and archive types the journal pass looks for.
bool has_user_file_extension(std::string_view name);

// Keeps the latest rename of the record's file reference: a new-name record beats
// an old-name one, and among records of one kind the latest wins (ties: the later).
void apply_usn_rename(UsnRenameMap& renames, const UsnRecord& record);

// Not a directory, a listed extension, and no Recycle Bin "$R"/"$I" name.
bool is_usn_candidate_record(const UsnRecord& record);

// Rename bookkeeping over every record, then only the candidate records, in order.
std::vector<UsnRecord> group_usn_records_by_reference(std::vector<UsnRecord> records, UsnRenameMap& renames);

// Stable, newest first.
void sort_usn_entries(std::vector<UsnRecord>& records);

RecoverableFile build_usn_delete_candidates(const UsnRecord& item, const MftRecord& record, const DirectoryMap& map,
                                            const NtfsBootSector& boot, const std::optional<UsnRenameEntry>& rename);

// Nothing for a directory or a name without a listed extension.
std::optional<RecoverableFile> build_usn_metadata_candidates(const UsnRecord& item, const DirectoryMap& map,
                                                             std::string_view reason_note,
                                                             const std::optional<UsnRenameEntry>& rename);

}  // namespace vtr
