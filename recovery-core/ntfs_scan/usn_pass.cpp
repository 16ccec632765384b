// The USN journal pass: the change journal keeps naming files after their MFT
// records are gone. Delete events whose record still describes the deleted file give
// candidates with data; the newest journal names whose record is gone or reused give
// metadata-only candidates.
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>

#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs/stream_pieces.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/sequence_match.h"
#include "ntfs_scan/usn_candidates.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr uint64_t USN_WINDOW_BYTES = 536870912;
constexpr uint64_t USN_READ_CHUNK = 4194304;
constexpr size_t USN_CARRIED_TAIL = 65536;
constexpr uint64_t EXTEND_DIRECTORY_RECORD = 11;

struct UsnPass {
    UsnPass(MetadataScanState& state, std::vector<DataRun> mft_runs, Bytes buffer)
        : state(state), mft_runs(std::move(mft_runs)), record_buffer(std::move(buffer)) {}

    MetadataScanState& state;
    std::vector<DataRun> mft_runs;
    Bytes record_buffer;
    std::optional<MftRecord> stand_in;   // of the last brief record found
    UsnRenameMap renames;
    std::vector<UsnRecord> all_records;
    std::vector<UsnRecord> deletes;
    std::set<std::tuple<uint64_t, uint64_t, std::string>> seen;
    std::unordered_map<uint64_t, MftRecord> direct;
    std::unordered_set<uint64_t> unreadable;
    std::vector<RecoverableFile> results;
};

bool is_journal_name(const MftRecord& r) {
    return r.file_name && r.file_name->name.size() == 8 && eq_ignore_ascii_case(r.file_name->name, "$UsnJrnl");
}

// How likely a record of that name is the volume's own journal: the live one sits
// in $Extend; a deleted one there is an older journal, and a file of that name
// elsewhere is stale or a user's.
int journal_rank(const MftRecord& r) {
    const bool in_extend = r.file_name->parent_reference == EXTEND_DIRECTORY_RECORD;
    return (in_extend ? 2 : 0) + (r.in_use ? 1 : 0);
}

// The best-ranked record named $UsnJrnl; the lowest record number among equals.
const MftRecord* find_journal(const std::vector<MftRecord>& records) {
    const MftRecord* best = nullptr;
    for (const MftRecord& r : records) {
        if (!is_journal_name(r)) continue;
        if (!best || journal_rank(r) > journal_rank(*best)) best = &r;
    }
    return best;
}

std::string read_key(const UsnRecord& r) {
    return ascii_lower(r.name) + '\0' + std::to_string(r.file_reference) + '\0' + std::to_string(r.parent_reference) +
           '\0' + std::to_string(r.timestamp_ms) + '\0' + std::to_string(r.reason);
}

std::optional<NtfsAttribute> assemble_journal_stream(UsnPass& pass, const MftRecord& journal) {
    std::vector<NtfsAttribute> pieces = clone_named_attributes(journal.attributes, "$J");
    std::set<std::pair<uint64_t, uint64_t>> met;
    for (const AttributeListEntry& entry : find_named_data_streams(journal.attribute_list, "$J")) {
        if (entry.base_reference == journal.record_number) continue;
        if (!met.emplace(entry.base_reference, entry.starting_vcn).second) continue;
        auto read = read_mft_record(pass.state.reader, pass.state.boot, pass.mft_runs, entry.base_reference,
                                    pass.record_buffer);
        if (!read) {
            drop_parse_error(std::move(read).error());
            continue;
        }
        // A piece counts only while its record still belongs to the journal: the
        // sequence the entry names (one more once freed) and the journal as its base.
        if (!*read || !sequence_still_matches(entry.base_sequence, (*read)->sequence_number, (*read)->in_use) ||
            record_base_reference(ByteView(pass.record_buffer)) != journal.record_number)
            continue;
        auto more = select_named_attributes(std::move((*read)->attributes), "$J");
        pieces.insert(pieces.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    if (pieces.empty()) return std::nullopt;
    return merge_attribute_list_runs("$J", std::move(pieces));
}

void take_all_record(UsnPass& pass, UsnRecord record, std::unordered_set<std::string>* read_set) {
    apply_usn_rename(pass.renames, record);
    if (!is_usn_candidate_record(record)) return;
    if (read_set && !read_set->insert(read_key(record)).second) return;
    pass.all_records.push_back(std::move(record));
}

// Reads the extents in 4 MiB chunks, each parsed together with the last 64 KiB of
// the chunks before it, so records across a chunk boundary are found. A chunk that
// cannot be read is passed over (nothing is carried across it) and the reading goes
// on; the first such error is returned once the extents are done.
Result<void> read_journal_extents(UsnPass& pass, const std::vector<StreamExtent>& extents, bool delete_events) {
    std::unordered_set<std::string> read_set;
    std::optional<RecoveryError> first_error;
    Bytes chunk;
    for (const StreamExtent& extent : extents) {
        Bytes carried;
        for (uint64_t done = 0; done < extent.length;) {
            const uint64_t n = std::min(extent.length - done, USN_READ_CHUNK);
            chunk.resize(static_cast<size_t>(n));
            if (auto read = read_volume_at(pass.state.reader, sat_add(extent.volume_offset, done), chunk); !read) {
                if (!first_error) first_error = std::move(read).error();
                carried.clear();
                done += n;
                continue;
            }
            const uint64_t previous = carried.size();
            carried.insert(carried.end(), chunk.begin(), chunk.end());
            const uint64_t base = sat_sub(sat_add(extent.stream_offset, done), previous);
            if (delete_events) {
                for (UsnRecord& r : parse_usn_delete_records(carried, base))
                    if (read_set.insert(read_key(r)).second) pass.deletes.push_back(std::move(r));
            } else {
                for (UsnRecord& r : parse_usn_records(carried, base)) take_all_record(pass, std::move(r), &read_set);
            }
            if (carried.size() > USN_CARRIED_TAIL)
                carried.erase(carried.begin(), carried.end() - static_cast<ptrdiff_t>(USN_CARRIED_TAIL));
            done += n;
        }
    }
    if (first_error) return fail(std::move(*first_error));
    return {};
}

// The record a journal reference names: from Step 1's records, else read directly
// (once per number; failures remembered). Of a live file kept brief, only its
// sequence and state are read, and those the stand-in holds.
const MftRecord* find_referenced_record(UsnPass& pass, uint64_t number, bool& direct) {
    direct = false;
    if (RecordRef found = record_lookup(pass.state).find_any(number)) return found.whole_or_stand_in(pass.stand_in);
    direct = true;
    if (auto it = pass.direct.find(number); it != pass.direct.end()) return &it->second;
    if (pass.unreadable.count(number)) return nullptr;
    auto read = read_mft_record(pass.state.reader, pass.state.boot, pass.mft_runs, number, pass.record_buffer);
    if (!read || !*read) {
        if (!read) drop_parse_error(std::move(read).error());
        pass.unreadable.insert(number);
        return nullptr;
    }
    return &pass.direct.emplace(number, std::move(**read)).first->second;
}

std::optional<UsnRenameEntry> rename_of(const UsnPass& pass, uint64_t reference) {
    auto it = pass.renames.find(reference);
    return it == pass.renames.end() ? std::nullopt : std::optional(it->second);
}

bool first_resolution(UsnPass& pass, const UsnRecord& r) {
    return pass.seen.emplace(r.file_reference, r.parent_reference, ascii_lower(r.name)).second;
}

void resolve_delete_events(UsnPass& pass) {
    for (const UsnRecord& r : pass.deletes) {
        if (!first_resolution(pass, r)) continue;
        bool direct = false;
        const MftRecord* record = find_referenced_record(pass, r.file_reference, direct);
        if (!record) continue;
        auto rename = rename_of(pass, r.file_reference);
        std::optional<RecoverableFile> file;
        if (!sequence_still_matches(r.sequence_number, record->sequence_number, record->in_use)) {
            file = build_usn_metadata_candidates(r, pass.state.directories, USN_NOTE_REUSED, rename);
        } else if (record->in_use || record->is_directory) {
            file = build_usn_metadata_candidates(r, pass.state.directories, USN_NOTE_NOT_DELETED, rename);
        } else {
            file = build_usn_delete_candidates(r, *record, pass.state.directories, pass.state.boot, rename);
            if (direct) file->notes.emplace_back("MFT record was read directly from the USN file reference");
        }
        if (file) pass.results.push_back(std::move(*file));
    }
}

void resolve_all_records(UsnPass& pass) {
    const uint64_t cap = pass.state.full_usn_scan ? 4096 : 128;
    uint64_t made = 0;
    sort_usn_entries(pass.all_records);
    for (const UsnRecord& r : pass.all_records) {
        if (made >= cap) break;
        if (!first_resolution(pass, r)) continue;
        bool direct = false;
        const MftRecord* record = find_referenced_record(pass, r.file_reference, direct);
        const char* note = USN_NOTE_GONE;
        if (record) {
            if (sequence_still_matches(r.sequence_number, record->sequence_number, record->in_use)) continue;
            note = USN_NOTE_REUSED;
        }
        auto file = build_usn_metadata_candidates(r, pass.state.directories, note, rename_of(pass, r.file_reference));
        if (file) {
            pass.results.push_back(std::move(*file));
            ++made;
        }
    }
}

std::vector<DataRun> journal_mft_runs(const MetadataScanState& state) {
    if (state.mft_runs_from_volume) return state.mft_runs;
    NtfsGeometry geometry = validate_ntfs_geometry(state.boot).value_or(NtfsGeometry{});
    return mft_runs_from_boot_sector(state.boot, std::max(state.record_size,
                                                          sat_sub(geometry.volume_bytes, geometry.mft_byte_offset)));
}

Result<void> read_journal(UsnPass& pass, const NtfsAttribute& stream) {
    if (stream.value) {
        for (UsnRecord& r : parse_usn_records(*stream.value, 0)) take_all_record(pass, std::move(r), nullptr);
        pass.deletes = parse_usn_delete_records(*stream.value, 0);
        return {};
    }
    const uint64_t window = pass.state.full_usn_scan ? U64_MAX : USN_WINDOW_BYTES;
    const std::vector<StreamExtent> extents = tail_extents_of_stream(pass.state.boot, stream, window);
    // The delete events are read even when the first reading failed: each reading
    // keeps what it found before the failing read, and the first error is told.
    Result<void> names = read_journal_extents(pass, extents, false);
    Result<void> deletes = read_journal_extents(pass, extents, true);
    return names ? deletes : names;
}

}  // namespace

void run_usn_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    UsnPass pass{state, journal_mft_runs(state), Bytes(static_cast<size_t>(state.record_size), 0)};
    if (const MftRecord* journal = find_journal(state.records)) {
        if (auto stream = assemble_journal_stream(pass, *journal)) {
            if (auto read = read_journal(pass, *stream); !read) {
                // The journal is optional evidence: what was read before the error is kept.
                state.merge.warnings.push_back("USN journal could not be read completely; its unreadable parts were "
                                               "skipped: " + fmt_recovery_error(read.error()));
            }
            resolve_delete_events(pass);
            resolve_all_records(pass);
        }
    }
    state.usn_list = std::move(pass.results);
    timer.finish("USN scan", ", candidates=" + std::to_string(state.usn_list.size()) +
                                 ", full_usn_scan=" + (state.full_usn_scan ? "true" : "false"));
    merge_shared(state, state.usn_list);
}

}  // namespace vtr
