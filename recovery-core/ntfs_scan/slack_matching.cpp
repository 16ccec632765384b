/*
 * Turns index entries and file names carved from directory-record slack into candidates for
 * deleted files, looking for the record that can still supply their data. Name hashes from both
 * carved lists are gathered first, because the index uses them to decide which live names to keep.
 * The index then tells whether a name is still live in its directory and which deleted record fits
 * a carved file name. Index entries find their record by file reference, file names through their
 * sizes. Names that are implausible, still live or repeated are dropped on the way.
 */
#include "ntfs_scan/slack_matching.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "ntfs/slack_candidates.h"
#include "util/hash.h"
#include "util/text.h"

namespace vtr {

namespace {

// (parent, name lower-cased in ASCII) as one text key.
std::string directory_name_key(uint64_t directory, std::string_view name) {
    // The number holds no slash, so the first slash ends it and two different pairs cannot share a
    // key: directory 42 with "A.TXT" gives "42/a.txt".
    return std::to_string(directory) + '/' + ascii_lower(name);
}

// A hash of directory_name_key's key, computed without building it.
uint64_t directory_name_hash(uint64_t directory, std::string_view name) {
    // The folding must agree with ascii_lower in directory_name_key; otherwise a live name could
    // miss the hash filter and its slack copy would be offered as deleted.
    return fnv1a64_ascii_folded(name) ^ (directory * 0x9E3779B97F4A7C15ULL);
}

// Working sets of one run of the MFT slack pass.
struct SlackPassIndex {
    const RecordLookup& by_number;
    std::unordered_set<std::string> live_names;   // directory_name_key of in-use named records
    // The pointers lead into the records vector given to the constructor, so that vector must
    // neither grow nor go away while the index is in use.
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
            // A record whose two sizes differ is listed under both: 4096 and 5000 list it twice,
            // 5000 and 5000 once. Listing it once matters to match, which counts the records of a
            // size.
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
        // No name fitted, so size alone decides, provided a single deleted record has it. A real
        // size of 5000 with 8192 allocated asks for the list of 8192; two records there give null.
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
        // The same name under two file references gives two candidates; of exact repeats the first
        // wins, and its offset goes into the note.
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
    // Repeats are judged afresh, so a file name is kept even when an index entry already gave a
    // candidate for the same file.
    handled.clear();
    for (const FileNameSlackItem& item : file_names) {
        const FileNameAttr& f = item.file_name;
        if (!carved_name_is_candidate(boot, f) || f.real_size > volume_bytes) continue;
        const std::string name_key = directory_name_key(item.directory_record, f.name);
        if (index.live_names.contains(name_key)) continue;
        // Size and modification time are in the key so that different states of one name stay
        // separate candidates.
        if (!handled.insert(name_key + '/' + std::to_string(f.real_size) + '/' + std::to_string(f.modified_ms)).second)
            continue;
        out.push_back(build_directory_slack_candidates(item.directory_record, f, index.match(f), map, item.offset));
    }
    return out;
}

}  // namespace vtr
