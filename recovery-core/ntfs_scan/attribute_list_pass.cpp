// Attribute-list reassembly and named streams: a deleted file parsed from its base
// record alone has only the runs that fit there; the rest lives in extension records
// its attribute list names. Their runs are appended so the final collect builds the
// candidate from the whole run list. Every deleted file's named streams become
// candidates of their own.
#include <set>
#include <utility>

#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs_scan/ads_candidates.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/sequence_match.h"
#include "ntfs_scan/scan_order.h"
#include "util/saturating.h"

namespace vtr {

namespace {

constexpr uint64_t ATTRIBUTE_LIST_MAX_BYTES = 1048576;

void load_attribute_list(MetadataScanState& state, MftRecord& record) {
    if (!record.attribute_list.empty() || record.attribute_list_runs.empty()) return;
    uint64_t total = 0;
    for (const DataRun& run : record.attribute_list_runs) total = sat_add(total, run.byte_len);
    const uint64_t size = std::min(total, record.attribute_list_size);
    if (size == 0) return;
    Bytes bytes(static_cast<size_t>(std::min(size, ATTRIBUTE_LIST_MAX_BYTES)), 0);
    auto read = read_mft_range(state.reader, state.boot.bytes_per_sector, state.boot.sectors_per_cluster,
                               record.attribute_list_runs, 0, bytes);
    if (!read) return drop_parse_error(std::move(read).error());
    record.attribute_list = parse_attribute_list(bytes);
}

// The extension record named by `entry`, when it still belongs to `base`: its
// sequence matches the entry's (for a record freed since: one more), and its header
// names the base record.
std::optional<MftRecord> read_extension_record(MetadataScanState& state, const MftRecord& base,
                                               const AttributeListEntry& entry, Bytes& buffer) {
    auto read = read_mft_record(state.reader, state.boot, state.mft_runs, entry.base_reference, buffer);
    if (!read) {
        drop_parse_error(std::move(read).error());
        return std::nullopt;
    }
    if (!*read) return std::nullopt;
    MftRecord& extension = **read;
    if (!sequence_still_matches(entry.base_sequence, extension.sequence_number, extension.in_use)) return std::nullopt;
    if (record_base_reference(ByteView(buffer)) != base.record_number) return std::nullopt;
    return std::move(extension);
}

void drop_repeated_runs(std::vector<DataRun>& runs) {
    std::vector<DataRun> kept;
    kept.reserve(runs.size());
    for (DataRun& run : runs) {
        if (!kept.empty() && kept.back().vcn == run.vcn && kept.back().byte_offset == run.byte_offset &&
            kept.back().byte_len == run.byte_len)
            continue;
        kept.push_back(std::move(run));
    }
    runs = std::move(kept);
}

// A file with many attributes may keep its primary name in an extension record;
// without it the deleted file would give no candidate at all.
void borrow_extension_name(MetadataScanState& state, MftRecord& record) {
    if (record.file_name) return;
    Bytes buffer(static_cast<size_t>(state.record_size), 0);
    for (const AttributeListEntry& entry : record.attribute_list) {
        if (entry.attribute_type != ATTR_FILE_NAME || entry.base_reference == record.record_number) continue;
        std::optional<MftRecord> extension = read_extension_record(state, record, entry, buffer);
        if (!extension || !extension->file_name) continue;
        record.file_name = std::move(extension->file_name);
        record.notes.emplace_back("file name taken from an attribute list extension record");
        return;
    }
}

bool reassemble_runs(MetadataScanState& state, MftRecord& record) {
    std::vector<AttributeListEntry> pieces = other_unnamed_data_attributes(record.attribute_list, record.record_number);
    if (pieces.empty()) return false;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    Bytes buffer(static_cast<size_t>(state.record_size), 0);
    bool changed = false;
    for (const AttributeListEntry& entry : pieces) {
        if (!seen.emplace(entry.base_reference, entry.starting_vcn).second) continue;
        std::optional<MftRecord> extension = read_extension_record(state, record, entry, buffer);
        if (!extension || extension->data_runs.empty()) continue;
        record.data_runs.insert(record.data_runs.end(), extension->data_runs.begin(), extension->data_runs.end());
        record.data_size = std::max(record.data_size, extension->data_size);
        record.is_compressed = record.is_compressed || extension->is_compressed;
        record.is_encrypted = record.is_encrypted || extension->is_encrypted;
        record.is_sparse = record.is_sparse || extension->is_sparse;
        changed = true;
    }
    if (!changed) return false;
    sort_runs_by_vcn(record.data_runs);
    drop_repeated_runs(record.data_runs);
    record.notes.emplace_back("data runs reassembled from attribute list extension records");
    return true;
}

}  // namespace

void run_attribute_list_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    uint64_t reassembled = 0;
    for (MftRecord& record : state.records) {
        if (record.in_use || record.is_directory) continue;
        load_attribute_list(state, record);
        borrow_extension_name(state, record);
        if (reassemble_runs(state, record)) ++reassembled;
        std::vector<RecoverableFile> streams = build_ads_candidates(record, state.directories);
        state.ads_list.insert(state.ads_list.end(), std::make_move_iterator(streams.begin()),
                              std::make_move_iterator(streams.end()));
    }
    merge_shared(state, state.ads_list);
    timer.finish("attribute list reassembly", ", records=" + std::to_string(reassembled));
}

}  // namespace vtr
