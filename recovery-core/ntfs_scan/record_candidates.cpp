/*
 * Turns parsed MFT records into recovery candidates. A single builder gives a record its path,
 * size, quality, notes and id, and the collectors for the MFT's own records and for carved ones
 * both go through it with their own source. The final collect works in two parallel passes: the
 * first only classifies records and counts them, the second moves each chosen record into a slot
 * worked out from those counts. The test that lets a record settle an index entry predicts the
 * builder's result without building it, so both must keep using the same helpers for size, times
 * and quality.
 */
#include "ntfs_scan/record_candidates.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ntfs/record_queries.h"
#include "ntfs/slack_candidates.h"
#include "ntfs/stream_pieces.h"
#include "ntfs_scan/run_coverage.h"
#include "parallel/first_touch.h"
#include "parallel/list_walk.h"
#include "util/huge_pages.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

bool has_sparse_run(const std::vector<DataRun>& runs) {
    for (const DataRun& run : runs)
        if (run.is_sparse()) return true;
    return false;
}

// The first matching case wins, so encryption outranks everything else. Being in use counts only
// for the Mft source; a carved record marked in use is still rated by its data.
RecoveryQuality record_quality(const MftRecord& record, DiscoverySource source, uint64_t size) {
    const bool resident = record.resident_data.has_value();
    RecoveryQuality quality;
    if (record.is_encrypted || (source == DiscoverySource::Mft && record.in_use)) {
        quality = RecoveryQuality::Unsupported;
    } else if (!resident && size > 0 && record.data_runs.empty()) {
        quality = RecoveryQuality::Partial;
    } else if (!resident && size > 0 && has_sparse_run(record.data_runs)) {
        // Compressed files have sparse runs as a normal part of their layout, so these raise no
        // overwrite risk there.
        quality = record.is_compressed ? RecoveryQuality::Partial : RecoveryQuality::OverwrittenRisk;
    } else if (record.is_compressed) {
        quality = RecoveryQuality::Partial;
    } else {
        quality = source == DiscoverySource::MftCarved ? RecoveryQuality::OverwrittenRisk : RecoveryQuality::Excellent;
    }
    // Runs last because it replaces the rating chosen above, except Unsupported: a resident file
    // goes from Excellent to Partial, and a non-resident one always becomes OverwrittenRisk.
    if (source == DiscoverySource::NtfsLogFile && quality != RecoveryQuality::Unsupported)
        quality = resident ? RecoveryQuality::Partial : RecoveryQuality::OverwrittenRisk;
    return quality;
}

// The size of a record's candidate (without Recycle Bin information): its data's,
// else its primary name's.
uint64_t record_candidate_size(const MftRecord& record) {
    // The name is read only when the data size is 0, and must exist then; callers check it first.
    return record.data_size != 0 ? record.data_size : record.file_name->real_size;
}

// Carved ids prefer the offset to the record number, so images of the same number found at
// different places stay apart. Log ids carry both, with 0 for a missing offset.
std::string record_candidate_id(DiscoverySource source, uint64_t record_number, std::optional<uint64_t> offset) {
    const std::string number = std::to_string(record_number);
    switch (source) {
        case DiscoverySource::MftCarved: return "mft-carved-" + (offset ? std::to_string(*offset) : number);
        case DiscoverySource::RecycleBin: return "recycle-" + number;
        case DiscoverySource::NtfsIndex: return "ntfs-index-" + number;
        case DiscoverySource::NtfsUsn: return "ntfs-usn-" + number;
        case DiscoverySource::NtfsLogFile: return "ntfs-logfile-" + number + "-" + std::to_string(offset.value_or(0));
        default: return "mft-" + number;
    }
}

// Adds notes after those the record brought along. Sources without a case of their own, such as
// NtfsIndex and NtfsUsn, add nothing.
void append_source_notes(std::vector<std::string>& notes, const MftRecord& record, DiscoverySource source,
                         std::optional<uint64_t> offset, const std::optional<RecycleInfo>& recycle) {
    switch (source) {
        case DiscoverySource::Mft:
            if (record.in_use) notes.emplace_back("record is still marked in use; recovery is disabled");
            break;
        case DiscoverySource::MftCarved:
            notes.emplace_back(
                "Residual MFT record found in raw volume bytes; it may come from a released record or a pre-format "
                "file system");
            notes.emplace_back(
                "Data runs are interpreted relative to the current volume; repartitioning, full format, or "
                "overwritten data can invalidate recovery");
            if (offset) notes.push_back("Residual MFT record offset: 0x" + hex_lower(*offset));
            if (record.in_use)
                notes.emplace_back("Record is marked in use; residual scan still treats it as a historical candidate");
            break;
        case DiscoverySource::RecycleBin:
            notes.emplace_back(
                "File is still in the Recycle Bin after normal deletion; using the Recycle Bin data file as the "
                "recovery candidate");
            if (!recycle) {
                notes.emplace_back("No matching $I Recycle Bin metadata found; showing the Recycle Bin file name");
            } else {
                // A deletion time of zero or below counts as unknown and gets no note.
                if (recycle->deleted_ms > 0)
                    notes.push_back("Recycle Bin deletion time: " + std::to_string(recycle->deleted_ms));
                notes.push_back("Recycle Bin original path: " + recycle->original_path);
            }
            break;
        case DiscoverySource::NtfsLogFile:
            notes.emplace_back(
                "Historical MFT record image recovered from $LogFile log records; the data location may already be "
                "reused");
            if (record.resident_data)
                notes.emplace_back("Resident data is stored inside the log image and can be recovered directly");
            if (offset) notes.push_back("$LogFile in-page offset: 0x" + hex_lower(*offset));
            break;
        default: break;
    }
}

}  // namespace

// The three times come from one attribute as a group, never mixed. With neither attribute present
// the file's times stay as they were.
void copy_record_times(RecoverableFile& file, const MftRecord& record) {
    if (record.std_times) {
        file.created_ms = record.std_times->created_ms;
        file.modified_ms = record.std_times->modified_ms;
        file.accessed_ms = record.std_times->accessed_ms;
    } else if (record.file_name) {
        file.created_ms = record.file_name->created_ms;
        file.modified_ms = record.file_name->modified_ms;
        file.accessed_ms = record.file_name->accessed_ms;
    }
}

// The exponent is held to 1 to 8 and the product saturates. With 4096-byte clusters, exponent 4
// gives 65536 bytes, and 0 counts as 1 and gives 8192.
uint64_t compression_unit_bytes(const NtfsBootSector& boot, uint16_t exponent) {
    uint16_t e = exponent < 1 ? 1 : (exponent > 8 ? 8 : exponent);
    return sat_mul(cluster_size_bytes(boot.bytes_per_sector, boot.sectors_per_cluster), uint64_t{1} << e);
}

// Takes the record by value and empties it step by step, so whatever reads the runs or the
// resident data must come before they are moved out near the end. Returns nothing only for a
// record without a primary name.
std::optional<RecoverableFile> build_record_candidate(MftRecord record, const NtfsBootSector& boot,
                                                      const DirectoryMap& map, DiscoverySource source,
                                                      std::optional<uint64_t> offset,
                                                      std::optional<RecycleInfo> recycle) {
    if (!record.file_name) return std::nullopt;
    FileNameAttr& fname = *record.file_name;
    RecoverableFile file;
    if (record.is_compressed && !record.data_runs.empty())
        file.compression_unit = compression_unit_bytes(boot, record.compression_unit);
    ResolvedPath resolved = resolve_parent_path(fname.name, fname.parent_reference, map);
    file.name = fname.name;
    file.path = std::move(resolved.path);
    file.size = record_candidate_size(record);
    // Recycle Bin information replaces a value only where it has one; an empty name or path or a
    // zero size leaves the record's own.
    if (recycle) {
        if (!recycle->original_name.empty()) file.name = recycle->original_name;
        if (!recycle->original_path.empty()) file.path = recycle->original_path;
        if (recycle->size != 0) file.size = recycle->size;
    }
    // Taken after the Recycle Bin name is in place, so the extension is that of the name shown,
    // and the quality below likewise uses the final size.
    file.extension = name_extension(file.name);
    file.quality = record_quality(record, source, file.size);

    file.notes = std::move(record.notes);
    // With Recycle Bin information the note is left out even when the folder walk did not reach
    // the root.
    if (!resolved.complete && !recycle) file.notes.emplace_back(NOTE_INCOMPLETE_CHAIN);
    append_source_notes(file.notes, record, source, offset, recycle);
    if (fname.allocated_size < fname.real_size) file.notes.emplace_back("allocated size is smaller than real size");
    // Needs the quality set above and the record's runs still in place;
    // index_entry_settled_by_record repeats this pair of steps in the same order.
    rate_record_damage(file, record);

    file.id = record_candidate_id(source, record.record_number, offset);
    file.state = record.in_use ? FileState::InUse : FileState::Deleted;
    file.source = source;
    file.record_number = record.record_number;
    file.parent_record = fname.parent_reference;
    copy_record_times(file, record);
    file.data_runs = std::move(record.data_runs);
    // Works on the moved list, as the record's own is now empty. The quality was judged on the
    // runs before this change, so what is altered here does not count as a sparse run there.
    unmap_past_initialized_size(file.data_runs, record);
    file.resident_data = std::move(record.resident_data);
    return file;
}

namespace {

// What the final collect makes of one record: nothing, a plain MFT candidate, or a
// candidate of a record with a Recycle Bin name (its source and former path decided
// when it is built).
enum class CollectKind : uint8_t { None, Plain, RecycleName };

// Only reads the record and the maps, which all parts of the first pass share. The cheap name test
// comes first, and the tests after it run from information files to data files.
CollectKind collect_kind(const MftRecord& record, const DirectoryMap& map, const RecycleInfoMap& recycle_map) {
    // A record without a primary name gives no candidate.
    if (record.is_directory || !record.file_name) return CollectKind::None;
    // Only "$I"/"$R" names can be Recycle Bin files: the folder walks are skipped
    // for every other record.
    const bool recycle_name = is_recycle_bin_name(record.file_name->name);
    if (!recycle_name) return record.in_use ? CollectKind::None : CollectKind::Plain;
    if (is_recycle_info_record(record, map)) return CollectKind::None;
    // An "$I" record whose pair key is in the map has already served as information about another
    // file, so it is not offered as a file itself.
    if (auto key = strip_name_prefix_key(record, "$I"))
        if (recycle_map.count(RecyclePairKey{key->first, std::move(key->second)})) return CollectKind::None;
    // A live record passes only as a Recycle Bin data file. A deleted one with such a name passes
    // wherever it lay, and build_collected then picks its source.
    if (record.in_use && !is_recycle_data_record(record, map)) return CollectKind::None;
    return CollectKind::RecycleName;
}

RecoverableFile build_collected(MftRecord&& record, CollectKind kind, const DirectoryMap& map,
                                const RecycleInfoMap& recycle_map, const NtfsBootSector& boot) {
    std::optional<RecycleInfo> info;
    DiscoverySource source = DiscoverySource::Mft;
    if (kind == CollectKind::RecycleName) {
        // A live "$R" file is a Recycle Bin data file (collect_kind checked it).
        info = find_recycle_info_for_data(record, recycle_map);
        if (record.in_use || info || is_recycle_data_record(record, map)) source = DiscoverySource::RecycleBin;
        // Cleared only after the source was chosen, which reads the flag. The builder takes the
        // state from it, so a live Recycle Bin file is listed as Deleted.
        record.in_use = false;
    }
    // Never empty: collect_kind gives no candidate to a record without a name.
    return std::move(*build_record_candidate(std::move(record), boot, map, source, std::nullopt, std::move(info)));
}

}  // namespace

// Consumes the records and returns candidates in record order, whatever the number of parts. The
// memory of `storage` is reused, its contents are dropped, and extra_capacity leaves room for
// later additions without reallocation.
std::vector<RecoverableFile> collect_metadata_candidates(std::vector<MftRecord>&& records, const DirectoryMap& map,
                                                         const RecycleInfoMap& recycle_map,
                                                         const NtfsBootSector& boot, size_t extra_capacity,
                                                         std::vector<RecoverableFile> storage) {
    const size_t n = records.size();
    const size_t parts = walk_part_count(n);
    // Neighbouring parts share a bound, so no record is missed or taken twice: 10 records in 4
    // parts begin at 0, 2, 5 and 7, and the last ends at 10.
    const auto first_of = [&](size_t p) { return n * p / parts; };
    // First which records give a candidate, so that each part knows where in the
    // list its candidates go and the list is sized once.
    std::vector<CollectKind> kinds(n, CollectKind::None);
    // Holds each part's count one slot further on, which the running sum turns into start
    // positions. Counts 3, 0 and 5 are stored as 0, 3, 0, 5 and become 0, 3, 3, 8: the third part
    // starts at 3 and the list needs 8 places.
    std::vector<size_t> place(parts + 1, 0);
    run_walk_parts(parts, [&](size_t p) {
        size_t count = 0;
        for (size_t i = first_of(p); i < first_of(p + 1); ++i) {
            kinds[i] = collect_kind(records[i], map, recycle_map);
            count += kinds[i] != CollectKind::None;
        }
        // Assigned from a local count, not added to, so running a part again gives the same
        // figure.
        place[p + 1] = count;
    });
    for (size_t p = 0; p < parts; ++p) place[p + 1] += place[p];
    // Clearing destroys the old candidates but keeps the capacity, which is what the move below is
    // after.
    storage.clear();
    std::vector<RecoverableFile> out = std::move(storage);
    out.reserve(place[parts] + extra_capacity);
    // What the list takes beyond the pages it already has is touched a 2 MiB page at
    // a time, first on several threads: the storage lent by the stage's preview is
    // usually fresh, since a quick stage builds no preview.
    prefer_huge_pages(out.data(), out.capacity() * sizeof(RecoverableFile));
    // The list must have its full length before the second pass, which writes by index and never
    // appends.
    grow_touched(out, place[parts]);
    // Each part moves its records into their candidates in record order. A part
    // whose thread failed before it began is run again; one that failed midway has
    // moved records from, so it fails the collect, as one thread would have.
    std::vector<uint8_t> started(parts, 0);
    run_walk_parts(parts, [&](size_t p) {
        if (started[p]) throw std::runtime_error("the final collect failed midway through its records");
        started[p] = 1;
        // Each part advances only its own place and stops where the next part starts, so the
        // threads never write the same slot.
        for (size_t i = first_of(p); i < first_of(p + 1); ++i)
            if (kinds[i] != CollectKind::None)
                out[place[p]++] = build_collected(std::move(records[i]), kinds[i], map, recycle_map, boot);
    });
    return out;
}

// Appends the lists in the order given and leaves their elements moved from, though their lengths
// stay. `out` must not be one of them, since it is resized after the items are counted.
void append_lists(std::vector<RecoverableFile>& out, std::span<std::vector<RecoverableFile>* const> lists) {
    const size_t from = out.size();
    size_t items = 0;
    for (const std::vector<RecoverableFile>* list : lists) items += list->size();
    out.resize(from + items);
    // Moved in parts of the joined lists; a move cannot fail, so no part is ever left
    // half done.
    const size_t parts = walk_part_count(items);
    run_walk_parts(parts, [&](size_t p) {
        // Bounds count over all lists as if joined. With lists of 3 and 5 items in two parts, the
        // second part covers 4 to 8: the first list gives it nothing, and from the second, whose
        // base is 3, it takes items 1 to 4.
        const size_t begin = items * p / parts;
        const size_t end = items * (p + 1) / parts;
        size_t base = 0;
        for (std::vector<RecoverableFile>* list : lists) {
            for (size_t k = std::max(begin, base); k < std::min(end, base + list->size()); ++k)
                out[from + k] = std::move((*list)[k - base]);
            base += list->size();
        }
    });
}

// The offset goes into both the id and a note. The in-use flag is kept, so such a candidate can
// carry the state InUse.
std::vector<RecoverableFile> collect_residual_candidates(std::vector<CarvedRecord> records, const DirectoryMap& map,
                                                         const NtfsBootSector& boot) {
    std::vector<RecoverableFile> out;
    for (auto& [record, offset] : records) {
        if (record.is_directory) continue;
        auto file = build_record_candidate(std::move(record), boot, map, DiscoverySource::MftCarved, offset,
                                           std::nullopt);
        if (file) out.push_back(std::move(*file));
    }
    return out;
}

// True when the deleted record's own candidate would show the same name, size, modified time and
// path as the index entry's, with a quality value no higher. Every doubtful case returns false,
// which leaves the entry unsettled.
bool index_entry_settled_by_record(uint64_t directory_record, const IndexEntry& entry, const MftRecord& record,
                                   const DirectoryMap& map) {
    if (record.in_use || record.is_directory || !record.file_name) return false;
    // With an attribute list, attributes may lie in other records, so this record alone cannot
    // answer for the file.
    if (!record.attribute_list.empty() || !record.attribute_list_runs.empty()) return false;
    const FileNameAttr& fname = *record.file_name;
    // Recycle Bin names are left out because the collect may give those records another name,
    // path, size and source. The names must match exactly, case included.
    if (is_recycle_bin_name(fname.name) || entry.name != fname.name) return false;
    // The index entry's candidate and the record's own, as their builders make them.
    const uint64_t index_size = index_entry_candidate_size(entry, &record);
    RecoverableFile own;
    own.size = record_candidate_size(record);
    if (own.size != index_size) return false;
    // Uses the builder's own fallback from standard times to name times; a record left without a
    // modified time does not match.
    copy_record_times(own, record);
    if (own.modified_ms != std::optional<int64_t>(entry.modified_ms)) return false;
    own.quality = record_quality(record, DiscoverySource::Mft, own.size);
    rate_record_damage(own, record);
    if (own.quality > quality_from_deleted_record(record, index_size)) return false;
    if (fname.parent_reference == directory_record) return true;  // one name under one parent: one path
    // The parent numbers differ, but both may still resolve to the same path, and only then does
    // the record settle the entry.
    return resolve_parent_path(fname.name, fname.parent_reference, map).path ==
           resolve_parent_path(entry.name, directory_record, map).path;
}

// Only ASCII letters are folded: "A.TXT" matches "a.txt", while names differing in the case of an
// accented letter do not. Parent and real size must be equal too.
bool name_key_eq_ignore_case(const FileNameAttr& name, const IndexEntry& entry) {
    return name.name.size() == entry.name.size() && eq_ignore_ascii_case(name.name, entry.name) &&
           name.parent_reference == entry.parent_reference && name.real_size == entry.real_size;
}

}  // namespace vtr
