/*
 * Decides which USN journal records are worth reporting and builds the candidates for deleted
 * files from them. Grouping feeds the rename map and filters the records in one walk, and sorting
 * then puts the newest events first. One builder joins a delete event with its FILE record, which
 * supplies size, runs and quality; the other has the journal alone and yields an entry without
 * content. Both resolve the path from the event, an optional rename entry and the directory map,
 * so renames should be collected before building starts.
 */
#include "ntfs_scan/usn_candidates.h"

#include <algorithm>
#include <array>

#include "ntfs/recycle_bin.h"
#include "ntfs/stream_pieces.h"
#include "ntfs_scan/record_candidates.h"
#include "ntfs_scan/run_coverage.h"
#include "util/hash.h"
#include "util/text.h"

namespace vtr {

namespace {

// Entries must be lower case and without the dot, because has_user_file_extension lower-cases the
// name's extension before comparing.
constexpr std::array<std::string_view, 21> USER_FILE_EXTENSIONS = {
    "7z",  "doc", "dot", "xls", "ppt", "pps", "pdf", "zip",  "rar",  "jpg",  "png",
    "gif", "bmp", "txt", "rtf", "wps", "docx", "xlsx", "pptx", "jpeg", "webp"};

// The event time is not part of the id, so two delete events of one file with the same parent and
// path share it. The prefix keeps the two builders' ids apart.
std::string usn_id(std::string_view prefix, const UsnRecord& item, const std::string& path) {
    return std::string(prefix) + std::to_string(item.file_reference) + "-" + std::to_string(item.parent_reference) +
           "-" + hex_lower(fnv1a64(path), 16);
}

// The order of the tests matters: encryption outranks everything, and compression gives Partial
// even for resident data. A size of 5000 with neither resident data nor runs is Partial, while a
// size of 0 is Excellent without looking at runs.
RecoveryQuality usn_delete_quality(const MftRecord& record, uint64_t size) {
    if (record.is_encrypted) return RecoveryQuality::Unsupported;
    if (record.is_compressed) return RecoveryQuality::Partial;
    if (record.resident_data || size == 0) return RecoveryQuality::Excellent;
    if (record.data_runs.empty()) return RecoveryQuality::Partial;
    for (const DataRun& run : record.data_runs)
        if (run.is_sparse()) return RecoveryQuality::OverwrittenRisk;
    return RecoveryQuality::Excellent;
}

void push_path_notes(std::vector<std::string>& notes, const AlternativePath& path) {
    if (!path.complete) notes.emplace_back(NOTE_INCOMPLETE_CHAIN);
    if (path.note) notes.push_back(*path.note);
}

std::string delete_event_note(const UsnRecord& item) {
    return "NTFS USN journal delete event; timestamp=" + std::to_string(item.timestamp_ms);
}

constexpr const char* NOTE_FROM_JOURNAL = "File name and parent directory are taken from $UsnJrnl:$J";

}  // namespace

bool has_user_file_extension(std::string_view name) {
    // The last dot counts, so "a.tar.zip" is tested as "zip" and ".pdf" passes as "pdf", while
    // "report." has no extension and fails.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    std::string ext = ascii_lower(name.substr(dot + 1));
    return std::find(USER_FILE_EXTENSIONS.begin(), USER_FILE_EXTENSIONS.end(), ext) != USER_FILE_EXTENSIONS.end();
}

void apply_usn_rename(UsnRenameMap& renames, const UsnRecord& record) {
    const bool new_name = (record.reason & USN_REASON_RENAME_NEW_NAME) != 0;
    if (!new_name && (record.reason & USN_REASON_RENAME_OLD_NAME) == 0) return;
    auto it = renames.find(record.file_reference);
    if (it != renames.end()) {
        const UsnRenameEntry& present = it->second;
        if (new_name && present.is_new_name && present.timestamp_ms > record.timestamp_ms) return;
        // An old name never displaces a new one, whatever the times: a new name from time 100
        // survives an old name from time 200. In the other direction a new name replaces an old
        // one even if it is earlier.
        if (!new_name && (present.is_new_name || present.timestamp_ms > record.timestamp_ms)) return;
    }
    renames[record.file_reference] =
        UsnRenameEntry{record.name, record.parent_reference, record.timestamp_ms, new_name};
}

bool is_usn_candidate_record(const UsnRecord& record) {
    return (record.file_attributes & FILE_ATTRIBUTE_DIRECTORY_FLAG) == 0 && has_user_file_extension(record.name) &&
           !is_recycle_bin_name(record.name);
}

std::vector<UsnRecord> group_usn_records_by_reference(std::vector<UsnRecord> records, UsnRenameMap& renames) {
    std::vector<UsnRecord> kept;
    for (UsnRecord& record : records) {
        // This must come before the filter and the move: directories and unlisted extensions still
        // contribute renames, and the map copies the name that the move takes away.
        apply_usn_rename(renames, record);
        if (is_usn_candidate_record(record)) kept.push_back(std::move(record));
    }
    return kept;
}

void sort_usn_entries(std::vector<UsnRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const UsnRecord& a, const UsnRecord& b) { return a.timestamp_ms > b.timestamp_ms; });
}

RecoverableFile build_usn_delete_candidates(const UsnRecord& item, const MftRecord& record, const DirectoryMap& map,
                                            const NtfsBootSector& boot, const std::optional<UsnRenameEntry>& rename) {
    AlternativePath path = path_with_alternative_parent(item, rename, map);
    RecoverableFile file;
    // The size has to be settled before the quality, which treats 0 as an empty file. With a data
    // size of 0 and 5000 in the name attribute, 5000 is used.
    file.size = record.data_size != 0 ? record.data_size : (record.file_name ? record.file_name->real_size : 0);
    file.quality = usn_delete_quality(record, file.size);
    file.notes = record.notes;
    push_path_notes(file.notes, path);
    file.notes.push_back(delete_event_note(item));
    file.notes.emplace_back(NOTE_FROM_JOURNAL);
    if (record.file_name) {
        const FileNameAttr& fname = *record.file_name;
        bool same_name = fname.name.size() == item.name.size() && eq_ignore_ascii_case(fname.name, item.name);
        if (!same_name || fname.parent_reference != item.parent_reference)
            file.notes.push_back("Current deleted MFT name differs from USN name: " + fname.name);
        file.created_ms = fname.created_ms;
        file.modified_ms = fname.modified_ms;
        file.accessed_ms = fname.accessed_ms;
    }
    // This lowers a rating already given and compares against the file's size, so both must be set
    // by now; assigning the quality later would undo it.
    rate_record_damage(file, record);
    // The id hashes the path, so it is built before the path is moved into the file.
    file.id = usn_id("ntfs-usn-", item, path.path);
    file.name = item.name;
    file.path = std::move(path.path);
    file.extension = name_extension(item.name);
    file.state = FileState::Deleted;
    file.source = DiscoverySource::NtfsUsn;
    file.record_number = record.record_number;
    file.parent_record = item.parent_reference;
    file.data_runs = record.data_runs;
    // Works on the candidate's own copy of the runs; the record stays as it was read.
    unmap_past_initialized_size(file.data_runs, record);
    file.resident_data = record.resident_data;
    if (record.is_compressed && !record.data_runs.empty())
        file.compression_unit = compression_unit_bytes(boot, record.compression_unit);
    return file;
}

std::optional<RecoverableFile> build_usn_metadata_candidates(const UsnRecord& item, const DirectoryMap& map,
                                                             std::string_view reason_note,
                                                             const std::optional<UsnRenameEntry>& rename) {
    if ((item.file_attributes & FILE_ATTRIBUTE_DIRECTORY_FLAG) != 0 || !has_user_file_extension(item.name))
        return std::nullopt;
    AlternativePath path = path_with_alternative_parent(item, rename, map);
    RecoverableFile file;
    push_path_notes(file.notes, path);
    file.notes.push_back(delete_event_note(item));
    file.notes.push_back("USN journal metadata only; " + std::string(reason_note));
    file.notes.emplace_back("content sample unavailable because the original MFT data record is missing or reused");
    file.notes.emplace_back(NOTE_FROM_JOURNAL);
    file.id = usn_id("ntfs-usn-meta-", item, path.path);
    file.name = item.name;
    file.path = std::move(path.path);
    file.extension = name_extension(item.name);
    // The journal record supplies no size here, so 0 stands for unknown, and Unsupported keeps the
    // entry from being rated as an empty file that can be recovered.
    file.size = 0;
    file.state = FileState::Deleted;
    file.quality = RecoveryQuality::Unsupported;
    file.source = DiscoverySource::NtfsUsn;
    file.record_number = item.file_reference;
    file.parent_record = item.parent_reference;
    // Without a FILE record the time of the journal event is the one time at hand.
    file.modified_ms = item.timestamp_ms;
    return file;
}

}  // namespace vtr
