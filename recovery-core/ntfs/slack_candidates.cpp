/*
 * Turns names found in directory slack into candidates, with content attached when a deleted file
 * record can supply it. Both builders resolve the path from the directory that held the slack,
 * fill in the metadata of the carved name and then let take_data_from copy runs, resident bytes
 * and quality from the record. The size has to be set before that step, because quality depends on
 * it. Without a usable record the candidate keeps quality Unsupported and carries a note saying
 * why.
 */
#include "ntfs/slack_candidates.h"

#include <algorithm>

#include "ntfs/byte_readers.h"
#include "ntfs/directory_map.h"
#include "ntfs/stream_pieces.h"
#include "util/hash.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

std::string path_hash_hex(const std::string& path) { return hex_lower(fnv1a64(path), 16); }

// Reads c.size, so the caller sets it first. Quality is judged from the record's own runs, not the
// copy: the part unmapped past the initialized size would otherwise look sparse and lower the
// result.
void take_data_from(RecoverableFile& c, const MftRecord& m) {
    c.data_runs = m.data_runs;
    unmap_past_initialized_size(c.data_runs, m);
    c.resident_data = m.resident_data;
    c.quality = quality_from_deleted_record(m, c.size);
}

void append_notes(RecoverableFile& c, const std::vector<std::string>& notes) {
    c.notes.insert(c.notes.end(), notes.begin(), notes.end());
}

}  // namespace

// The order of the tests matters. Compression or encryption rules out even resident data, and an
// empty file is Excellent although it has no runs, since there is nothing to lose. A file with a
// size but no runs is Partial, and a single sparse run is enough for OverwrittenRisk.
RecoveryQuality quality_from_deleted_record(const MftRecord& m, uint64_t size) {
    if (m.is_compressed || m.is_encrypted) return RecoveryQuality::Unsupported;
    if (m.resident_data || size == 0) return RecoveryQuality::Excellent;
    if (m.data_runs.empty()) return RecoveryQuality::Partial;
    const bool sparse = std::any_of(m.data_runs.begin(), m.data_runs.end(), [](const DataRun& r) { return r.is_sparse(); });
    return sparse ? RecoveryQuality::OverwrittenRisk : RecoveryQuality::Excellent;
}

uint64_t index_entry_candidate_size(const IndexEntry& entry, const MftRecord* m) {
    // A record that is in use or is a directory no longer describes this file, so its size is
    // ignored. With entry sizes 5000 and 8192, a deleted file record of 5000 bytes gives 5000, and
    // no record gives 8192.
    if (m && !m->in_use && !m->is_directory && m->data_size != 0) return m->data_size;
    return std::max(entry.real_size, entry.allocated_size);
}

RecoverableFile build_directory_slack_candidates(uint64_t directory_record, const FileNameAttr& f,
                                                 const MftRecord* m, const DirectoryMap& map, uint64_t offset) {
    // The path hangs on the directory whose slack was read, not on the parent reference in the
    // carved structure, which may be stale; a mismatch is noted below.
    const ResolvedPath resolved = resolve_parent_path(f.name, directory_record, map);
    RecoverableFile c;
    c.notes.push_back("NTFS MFT directory record slack; file name metadata survived after the directory record was reused");
    c.notes.push_back("Slack offset in directory record: 0x" + hex_lower(offset));
    if (!resolved.complete) c.notes.push_back(NOTE_INCOMPLETE_CHAIN);
    if (f.parent_reference != directory_record)
        c.notes.push_back("Original parent reference bytes were overwritten or stale; parent directory was inferred from MFT record " +
                          std::to_string(directory_record));
    // The offset is part of the id, so the same name found at two places in one directory record
    // gives two distinct candidates.
    c.id = "ntfs-mft-slack-" + std::to_string(directory_record) + "-" + path_hash_hex(resolved.path) + "-" +
           std::to_string(offset);
    c.name = f.name;
    c.path = resolved.path;
    c.extension = name_extension(f.name);
    c.size = m && m->data_size != 0 ? m->data_size : f.real_size;
    c.state = FileState::Deleted;
    c.source = DiscoverySource::NtfsMftSlack;
    // A starting value that take_data_from replaces when a record was matched.
    c.quality = RecoveryQuality::Unsupported;
    c.parent_record = directory_record;
    c.created_ms = f.created_ms;
    c.modified_ms = f.modified_ms;
    c.accessed_ms = f.accessed_ms;
    // The record's state is not tested here, unlike in build_index_entry_candidates: the caller
    // must pass a deleted record or null.
    if (m) {
        append_notes(c, m->notes);
        c.notes.push_back("Data stream was matched from deleted MFT record " + std::to_string(m->record_number) +
                          " by size/time metadata");
        c.record_number = m->record_number;
        take_data_from(c, *m);
    } else {
        c.notes.push_back(
            "No deleted MFT record with matching data runs was found; run a deep signature scan to match file content");
    }
    return c;
}

// The entry names its record by number, and that number may have been reused, so three cases are
// kept apart: a record that is in use or a directory, a deleted file record, and no record.
RecoverableFile build_index_entry_candidates(uint64_t directory_record, const IndexEntry& x, const MftRecord* m,
                                             const DirectoryMap& map) {
    ResolvedPath resolved = resolve_parent_path(x.name, directory_record, map);
    RecoverableFile c;
    c.size = index_entry_candidate_size(x, m);
    // Room for every note up front: the candidates are many, and each growth of the
    // list is another allocation.
    c.notes.reserve(3 + (m ? m->notes.size() : 0));
    c.notes.push_back("NTFS directory index entry; MFT metadata may have been deleted or reused");
    if (!resolved.complete) c.notes.push_back(NOTE_INCOMPLETE_CHAIN);
    c.state = FileState::Deleted;
    c.quality = RecoveryQuality::Unsupported;
    if (m && (m->in_use || m->is_directory)) {
        // The number now belongs to something else: its data would be unrelated.
        c.notes.push_back("Referenced MFT record " + std::to_string(m->record_number) + " is currently " +
                          (m->in_use ? "InUse" : "Deleted") +
                          "; content recovery is disabled to avoid restoring unrelated data");
        // A deleted directory also lands in this branch and stays Deleted. Either way no runs are
        // copied, and quality remains Unsupported.
        c.state = m->in_use ? FileState::InUse : FileState::Deleted;
        c.record_number = m->record_number;
    } else if (m) {
        take_data_from(c, *m);
        append_notes(c, m->notes);
        c.notes.push_back("Recovery data is taken from the deleted MFT record referenced by the index entry");
        c.record_number = m->record_number;
    } else {
        c.notes.push_back("Referenced MFT record is outside the scanned MFT range");
        c.record_number = x.file_reference;
    }
    // Must come before resolved.path is moved out below, or the hash would be taken of a
    // moved-from string. There is no offset in this id, so equal entries of one directory share
    // it.
    c.id = "ntfs-index-" + std::to_string(directory_record) + "-" + std::to_string(x.file_reference) + "-" +
           path_hash_hex(resolved.path);
    c.name = x.name;
    c.path = std::move(resolved.path);
    c.extension = name_extension(x.name);
    c.source = DiscoverySource::NtfsIndex;
    c.parent_record = directory_record;
    c.created_ms = x.created_ms;
    c.modified_ms = x.modified_ms;
    c.accessed_ms = x.accessed_ms;
    return c;
}

bool record_matches_carved_name(const MftRecord& record, const FileNameAttr& carved) {
    // One agreeing property is enough: a renamed file can still match by time, and one with
    // changed times by name. A record without a primary name never matches.
    if (!record.file_name) return false;
    const FileNameAttr& own = *record.file_name;
    return own.created_ms == carved.created_ms || own.modified_ms == carved.modified_ms ||
           eq_ignore_ascii_case(own.name, carved.name);
}

}  // namespace vtr
