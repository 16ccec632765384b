#include "ntfs/slack_candidates.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "ntfs/directory_map.h"
#include "ntfs/record_queries.h"
#include "util/hash.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {


std::string path_hash_hex(const std::string& path) { return hex_lower(fnv1a64(path), 16); }

void take_data_from(RecoverableFile& c, const MftRecord& m) {
    c.data_runs = m.data_runs;
    c.resident_data = m.resident_data;
    c.quality = quality_from_deleted_record(m, c.size);
}

void append_notes(RecoverableFile& c, const std::vector<std::string>& notes) {
    c.notes.insert(c.notes.end(), notes.begin(), notes.end());
}

// (parent, name lower-cased in ASCII) as one text key.
std::string directory_name_key(uint64_t directory, std::string_view name) {
    return std::to_string(directory) + '/' + ascii_lower(name);
}

// A hash of directory_name_key's key, computed without building it.
uint64_t directory_name_hash(uint64_t directory, std::string_view name) {
    return fnv1a64_ascii_folded(name) ^ (directory * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

RecoveryQuality quality_from_deleted_record(const MftRecord& m, uint64_t size) {
    if (m.is_compressed || m.is_encrypted) return RecoveryQuality::Unsupported;
    if (m.resident_data || size == 0) return RecoveryQuality::Excellent;
    if (m.data_runs.empty()) return RecoveryQuality::Partial;
    const bool sparse = std::any_of(m.data_runs.begin(), m.data_runs.end(), [](const DataRun& r) { return r.is_sparse(); });
    return sparse ? RecoveryQuality::OverwrittenRisk : RecoveryQuality::Excellent;
}

RecoverableFile build_directory_slack_candidates(uint64_t directory_record, const FileNameAttr& f,
                                                 const MftRecord* m, const DirectoryMap& map, uint64_t offset) {
    const ResolvedPath resolved = resolve_parent_path(f.name, directory_record, map);
    RecoverableFile c;
    c.notes.push_back("NTFS MFT directory record slack; file name metadata survived after the directory record was reused");
    c.notes.push_back("Slack offset in directory record: 0x" + hex_lower(offset));
    if (!resolved.complete) c.notes.push_back(NOTE_INCOMPLETE_CHAIN);
    if (f.parent_reference != directory_record)
        c.notes.push_back("Original parent reference bytes were overwritten or stale; parent directory was inferred from MFT record " +
                          std::to_string(directory_record));
    c.id = "ntfs-mft-slack-" + std::to_string(directory_record) + "-" + path_hash_hex(resolved.path) + "-" +
           std::to_string(offset);
    c.name = f.name;
    c.path = resolved.path;
    c.extension = name_extension(f.name);
    c.size = m && m->data_size != 0 ? m->data_size : f.real_size;
    c.state = FileState::Deleted;
    c.source = DiscoverySource::NtfsMftSlack;
    c.quality = RecoveryQuality::Unsupported;
    c.parent_record = directory_record;
    c.created_ms = f.created_ms;
    c.modified_ms = f.modified_ms;
    c.accessed_ms = f.accessed_ms;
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

RecoverableFile build_index_entry_candidates(uint64_t directory_record, const IndexEntry& x, const MftRecord* m,
                                             const DirectoryMap& map) {
    const ResolvedPath resolved = resolve_parent_path(x.name, directory_record, map);
    RecoverableFile c;
    c.size = std::max(x.real_size, x.allocated_size);
    c.notes.push_back("NTFS directory index entry; MFT metadata may have been deleted or reused");
    if (!resolved.complete) c.notes.push_back(NOTE_INCOMPLETE_CHAIN);
    c.state = FileState::Deleted;
    c.quality = RecoveryQuality::Unsupported;
    if (m && (m->in_use || m->is_directory)) {
        // The number now belongs to something else: its data would be unrelated.
        c.notes.push_back("Referenced MFT record " + std::to_string(m->record_number) + " is currently " +
                          (m->in_use ? "InUse" : "Deleted") +
                          "; content recovery is disabled to avoid restoring unrelated data");
        c.state = m->in_use ? FileState::InUse : FileState::Deleted;
        c.record_number = m->record_number;
    } else if (m) {
        if (m->data_size != 0) c.size = m->data_size;
        take_data_from(c, *m);
        append_notes(c, m->notes);
        c.notes.push_back("Recovery data is taken from the deleted MFT record referenced by the index entry");
        c.record_number = m->record_number;
    } else {
        c.notes.push_back("Referenced MFT record is outside the scanned MFT range");
        c.record_number = x.file_reference;
    }
    c.id = "ntfs-index-" + std::to_string(directory_record) + "-" + std::to_string(x.file_reference) + "-" +
           path_hash_hex(resolved.path);
    c.name = x.name;
    c.path = resolved.path;
    c.extension = name_extension(x.name);
    c.source = DiscoverySource::NtfsIndex;
    c.parent_record = directory_record;
    c.created_ms = x.created_ms;
    c.modified_ms = x.modified_ms;
    c.accessed_ms = x.accessed_ms;
    return c;
}

bool record_matches_carved_name(const MftRecord& record, const FileNameAttr& carved) {
    if (!record.file_name) return false;
    const FileNameAttr& own = *record.file_name;
    return own.created_ms == carved.created_ms || own.modified_ms == carved.modified_ms ||
           eq_ignore_ascii_case(own.name, carved.name);
}

namespace {

// Working sets of one run of the MFT slack pass.
struct SlackPassIndex {
    const RecordLookup& by_number;
    std::unordered_set<std::string> live_names;   // directory_name_key of in-use named records
    std::unordered_map<uint64_t, std::vector<const MftRecord*>> by_size;   // deleted file records

    // Live names are only asked about under the keys of slack items, so a live name
    // is keyed only when its hash equals the hash of such a key.
    SlackPassIndex(const std::vector<MftRecord>& records, const std::vector<BriefRecord>& briefs,
                   const RecordLookup& lookup, const std::unordered_set<uint64_t>& slack_key_hashes)
        : by_number(lookup) {
        auto note_live = [&](uint64_t parent, const std::string& name) {
            if (slack_key_hashes.count(directory_name_hash(parent, name)))
                live_names.insert(directory_name_key(parent, name));
        };
        for (const BriefRecord& b : briefs)
            if (b.in_use && b.has_file_name) note_live(b.parent_reference, b.name);
        for (const MftRecord& r : records) {
            if (r.in_use && r.file_name) note_live(r.file_name->parent_reference, r.file_name->name);
            if (r.in_use || r.is_directory) continue;
            const uint64_t real = r.file_name ? r.file_name->real_size : 0;
            if (real != 0) by_size[real].push_back(&r);
            if (r.data_size != 0 && r.data_size != real) by_size[r.data_size].push_back(&r);
        }
    }

    const std::vector<const MftRecord*>* listed(uint64_t size) const {
        const auto it = by_size.find(size);
        return it == by_size.end() ? nullptr : &it->second;
    }

    // The deleted record a carved name most likely belonged to, or null.
    const MftRecord* match(const FileNameAttr& f) const {
        if (const auto* same_size = listed(f.real_size))
            for (const MftRecord* r : *same_size)
                if (record_matches_carved_name(*r, f)) return r;
        const auto* larger = listed(std::max(f.real_size, f.allocated_size));
        return larger && larger->size() == 1 ? larger->front() : nullptr;
    }
};

}  // namespace

std::vector<RecoverableFile> carve_slack_index_entries(const NtfsBootSector& boot,
                                                       const std::vector<FileNameSlackItem>& file_names,
                                                       const std::vector<IndexSlackItem>& index_entries,
                                                       const std::vector<MftRecord>& records, const DirectoryMap& map) {
    if (index_entries.empty() && file_names.empty()) return {};
    const std::vector<BriefRecord> no_briefs;
    return carve_slack_index_entries(boot, file_names, index_entries, records, no_briefs, RecordLookup(records), map);
}

std::vector<RecoverableFile> carve_slack_index_entries(const NtfsBootSector& boot,
                                                       const std::vector<FileNameSlackItem>& file_names,
                                                       const std::vector<IndexSlackItem>& index_entries,
                                                       const std::vector<MftRecord>& records,
                                                       const std::vector<BriefRecord>& briefs,
                                                       const RecordLookup& by_number, const DirectoryMap& map) {
    if (index_entries.empty() && file_names.empty()) return {};
    std::unordered_set<uint64_t> slack_key_hashes;
    for (const IndexSlackItem& item : index_entries)
        slack_key_hashes.insert(directory_name_hash(item.directory_record, item.entry.name));
    for (const FileNameSlackItem& item : file_names)
        slack_key_hashes.insert(directory_name_hash(item.directory_record, item.file_name.name));
    const SlackPassIndex index(records, briefs, by_number, slack_key_hashes);
    const uint64_t volume_bytes = slack_volume_bytes(boot);
    std::vector<RecoverableFile> out;
    std::unordered_set<std::string> handled;
    for (const IndexSlackItem& item : index_entries) {
        const IndexEntry& x = item.entry;
        if (x.real_size > volume_bytes || !is_plausible_file_name(x.name)) continue;
        const std::string name_key = directory_name_key(item.directory_record, x.name);
        if (index.live_names.contains(name_key)) continue;
        if (!handled.insert(std::to_string(x.file_reference) + '/' + name_key).second) continue;
        // A live file kept brief is read for its number and state only.
        std::optional<MftRecord> stand_in;
        RecoverableFile c = build_index_entry_candidates(
            item.directory_record, x, index.by_number.find_any(x.file_reference).whole_or_stand_in(stand_in), map);
        c.notes.insert(c.notes.begin(), "NTFS directory index entry was carved from MFT record slack at offset 0x" +
                                            hex_lower(item.offset) +
                                            "; file reference was used to locate the data stream");
        out.push_back(std::move(c));
    }
    handled.clear();
    for (const FileNameSlackItem& item : file_names) {
        const FileNameAttr& f = item.file_name;
        if (!carved_name_is_candidate(boot, f) || f.real_size > volume_bytes) continue;
        const std::string name_key = directory_name_key(item.directory_record, f.name);
        if (index.live_names.contains(name_key)) continue;
        if (!handled.insert(name_key + '/' + std::to_string(f.real_size) + '/' + std::to_string(f.modified_ms)).second)
            continue;
        out.push_back(build_directory_slack_candidates(item.directory_record, f, index.match(f), map, item.offset));
    }
    return out;
}

}  // namespace vtr
