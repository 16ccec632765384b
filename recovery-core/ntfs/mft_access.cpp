#include "ntfs/mft_access.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "disk/volume_reader.h"
#include "ntfs/boot_choice.h"
#include "ntfs/stream_pieces.h"
#include "util/saturating.h"

namespace vtr {

namespace {

constexpr uint64_t BITMAP_RECORD = 6;
// Records 0 to 3 carry names of their own: where one of them lies, so does the $MFT.
constexpr uint64_t MFT_FIRST_NAMED_RECORDS = 4;
// Metadata files are read in pieces of this size, so a hostile size fails at the end
// of the source before it can ask for an unbounded buffer.
constexpr uint64_t METADATA_READ_PIECE_BYTES = 4 << 20;
// An attribute list never exceeds 256 KiB on NTFS.
constexpr uint64_t MAX_ATTRIBUTE_LIST_BYTES = 256 << 10;

Result<std::optional<MftRecord>> read_record_zero(VolumeReader& reader, const NtfsBootSector& boot) {
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    Bytes buffer(geometry.file_record_size);
    TRY(read_volume_at(reader, geometry.mft_byte_offset, buffer));
    return parse_file_record(buffer, 0, boot);
}

std::vector<AttributeListEntry> attribute_list_of(VolumeReader& reader, const MftRecord& record) {
    if (!record.attribute_list.empty() || record.attribute_list_runs.empty()) return record.attribute_list;
    MftRecord list_holder;
    list_holder.data_runs = record.attribute_list_runs;
    const uint64_t wanted = std::min(record.attribute_list_size, MAX_ATTRIBUTE_LIST_BYTES);
    auto bytes = read_metadata_file_runs(reader, list_holder, wanted);
    if (!bytes) return {};
    return parse_attribute_list(*bytes);
}

// The $MFT's own $DATA pieces held in extension records. Each is read through the
// runs known so far; a piece may live in a record that only an earlier piece maps,
// so the search repeats while it makes progress. `all_joined` tells whether every
// piece the list names was found.
std::vector<DataRun> follow_mft_extensions(VolumeReader& reader, const NtfsBootSector& boot, MftRecord record_zero,
                                           bool& all_joined) {
    std::vector<AttributeListEntry> pending;
    std::unordered_set<uint64_t> seen;
    for (const AttributeListEntry& entry : attribute_list_of(reader, record_zero)) {
        if (entry.attribute_type == ATTR_DATA && !entry.name && entry.base_reference != 0 &&
            seen.insert(entry.base_reference).second)
            pending.push_back(entry);
    }
    std::vector<DataRun> runs = std::move(record_zero.data_runs);
    all_joined = true;
    if (pending.empty()) return runs;
    Bytes buffer(file_record_size(boot));
    bool progress = true;
    while (progress && !pending.empty()) {
        progress = false;
        std::vector<NtfsAttribute> pieces(1);
        pieces[0].runs = runs;
        for (auto it = pending.begin(); it != pending.end();) {
            auto extension = read_mft_record(reader, boot, runs, it->base_reference, buffer);
            // The piece must start where the list says; anything else is a reused record.
            if (!extension || !*extension || (*extension)->data_runs.empty() ||
                (*extension)->data_runs.front().vcn != it->starting_vcn) {
                ++it;
                continue;
            }
            NtfsAttribute piece;
            piece.runs = std::move((*extension)->data_runs);
            pieces.push_back(std::move(piece));
            it = pending.erase(it);
            progress = true;
        }
        runs = merge_attribute_list_runs({}, std::move(pieces)).runs;
    }
    all_joined = pending.empty();
    return runs;
}

std::string run_name(size_t index) { return "run " + std::to_string(index + 1); }

RecoveryError run_fault(std::string what) { return RecoveryError::invalid_ntfs(std::move(what)); }

// Every run on its own: allocated, of at least one cluster, inside the volume; the
// VCNs rising from 0 without overlap; the first where record 0 lies.
Result<void> check_each_mft_run(std::span<const DataRun> runs, uint64_t volume_clusters, uint64_t mft_lcn) {
    uint64_t next_vcn = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const DataRun& run = runs[i];
        if (!run.lcn) return fail(run_fault(run_name(i) + " is sparse or starts before cluster 0"));
        if (run.clusters == 0) return fail(run_fault(run_name(i) + " maps no clusters"));
        uint64_t end = 0;
        if (!checked_add(*run.lcn, run.clusters, end) || end > volume_clusters)
            return fail(run_fault(run_name(i) + ", " + std::to_string(run.clusters) + " clusters from cluster " +
                                  std::to_string(*run.lcn) + ", reaches past the volume's " +
                                  std::to_string(volume_clusters) + " clusters"));
        if (i == 0 && run.vcn != 0)
            return fail(run_fault("the first run starts at VCN " + std::to_string(run.vcn) + ", not at 0"));
        if (run.vcn < next_vcn)
            return fail(run_fault(run_name(i) + " starts at VCN " + std::to_string(run.vcn) +
                                  ", inside the runs before it (which reach VCN " + std::to_string(next_vcn) + ")"));
        if (i == 0 && *run.lcn != mft_lcn)
            return fail(run_fault("the first run starts at cluster " + std::to_string(*run.lcn) +
                                  ", not at the $MFT's cluster " + std::to_string(mft_lcn) +
                                  " that the boot sector gives"));
        next_vcn = sat_add(run.vcn, run.clusters);
    }
    return {};
}

// No volume cluster mapped by two runs (a repeated run included).
Result<void> check_mft_runs_disjoint(std::span<const DataRun> runs) {
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return *runs[a].lcn != *runs[b].lcn ? *runs[a].lcn < *runs[b].lcn : a < b;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const DataRun& before = runs[order[k - 1]];
        const DataRun& after = runs[order[k]];
        if (*before.lcn + before.clusters > *after.lcn) {
            const auto [first, second] = std::minmax(order[k - 1], order[k]);
            return fail(run_fault(run_name(first) + " and " + run_name(second) + " both map cluster " +
                                  std::to_string(*after.lcn)));
        }
    }
    return {};
}

// Bytes from VCN 0 to the end of the last run.
uint64_t run_coverage(const std::vector<DataRun>& runs, uint64_t cluster) {
    return runs.empty() ? 0 : sat_mul(sat_add(runs.back().vcn, runs.back().clusters), cluster);
}

// The run whose virtual range holds `v`, and that range's start.
const DataRun* find_mft_run(const std::vector<DataRun>& runs, uint64_t cluster, uint64_t v, uint64_t& start) {
    for (const DataRun& run : runs) {
        const uint64_t s = sat_mul(run.vcn, cluster);
        if (v >= s && v < sat_add(s, run.byte_len)) {
            start = s;
            return &run;
        }
    }
    return nullptr;
}

}  // namespace

Result<void> check_mft_runs(std::span<const DataRun> runs, const NtfsGeometry& geometry, uint64_t mft_lcn,
                            uint64_t covered_bytes) {
    if (runs.empty()) return fail(RecoveryError::invalid_ntfs("$MFT data runs are not available"));
    const uint64_t cluster = geometry.bytes_per_cluster;
    if (cluster == 0) return fail(RecoveryError::invalid_ntfs("sectors per cluster is zero"));
    // The last cluster may be cut by the sector count: it still counts.
    const uint64_t volume_clusters = geometry.volume_bytes / cluster + (geometry.volume_bytes % cluster != 0 ? 1 : 0);
    TRY(check_each_mft_run(runs, volume_clusters, mft_lcn));
    TRY(check_mft_runs_disjoint(runs));
    const uint64_t mapped = sat_mul(sat_add(runs.back().vcn, runs.back().clusters), cluster);
    if (mapped < covered_bytes)
        return fail(run_fault("the runs map " + std::to_string(mapped) + " bytes, less than the $MFT's data size of " +
                              std::to_string(covered_bytes) + " bytes"));
    return {};
}

namespace {

// The $MFT's runs by one copy of record 0: its own, joined with the pieces its
// attribute list names, passing check_mft_runs.
Result<std::vector<DataRun>> runs_of_record_zero(VolumeReader& reader, const NtfsBootSector& boot,
                                                 const NtfsGeometry& geometry, MftRecord record) {
    if (record.data_runs.empty()) return fail(RecoveryError::invalid_ntfs("$MFT data runs are not available"));
    // A data size past the volume is refused by the record count; it sets no bound.
    const uint64_t data_size = record.data_size <= geometry.volume_bytes ? record.data_size : 0;
    bool all_joined = true;
    std::vector<DataRun> runs = follow_mft_extensions(reader, boot, std::move(record), all_joined);
    TRY(check_mft_runs(runs, geometry, boot.mft_lcn, all_joined ? data_size : 0));
    return runs;
}

// Record 0 where the boot sector puts the $MFT, as far as it gives the $MFT's runs.
Result<std::vector<DataRun>> primary_mft_runs(VolumeReader& reader, const NtfsBootSector& boot,
                                              const NtfsGeometry& geometry) {
    auto record = TRY(read_record_zero(reader, boot));
    if (!record) return fail(RecoveryError::invalid_ntfs("MFT record 0 is not readable"));
    return runs_of_record_zero(reader, boot, geometry, std::move(*record));
}

// Why record 0 where the boot sector puts the $MFT gives no runs, in the words of a
// warning: "not a FILE record", a torn update sequence, or what its runs break.
std::string primary_fault_text(const RecoveryError& error) {
    if (error.kind == RecoveryErrorKind::InvalidNtfs && error.detail == "MFT record 0 is not readable")
        return "not a FILE record";
    return error.kind == RecoveryErrorKind::InvalidNtfs ? error.detail : fmt_recovery_error(error);
}

struct MirroredRecordZero {
    MftRecord record;
    std::vector<DataRun> runs;
};

// The copy of record 0 in $MFTMirr (at the boot sector's $MFTMirr cluster), judged
// by its own checks: a FILE record whose update sequence holds, named $MFT, with a
// data size the volume can hold, whose runs pass check_mft_runs, and through which
// one of records 1 to 3 lies where it should (with its own name or number).
std::optional<MirroredRecordZero> mirrored_record_zero(VolumeReader& reader, const NtfsBootSector& boot,
                                                       const NtfsGeometry& geometry) {
    if (boot.mft_mirror_lcn == 0 || boot.mft_mirror_lcn == boot.mft_lcn) return std::nullopt;
    Bytes buffer(geometry.file_record_size);
    if (!read_volume_at(reader, cluster_byte_offset(boot, boot.mft_mirror_lcn), buffer)) return std::nullopt;
    auto parsed = parse_file_record(buffer, 0, boot);
    if (!parsed) {
        drop_parse_error(std::move(parsed).error());
        return std::nullopt;
    }
    if (!*parsed) return std::nullopt;
    MirroredRecordZero copy{std::move(**parsed), {}};
    const MftRecord& zero = copy.record;
    if (!zero.file_name || zero.file_name->name != "$MFT" || zero.data_size == 0 ||
        zero.data_size > geometry.volume_bytes)
        return std::nullopt;
    auto runs = runs_of_record_zero(reader, boot, geometry, zero);
    if (!runs) {
        drop_parse_error(std::move(runs).error());
        return std::nullopt;
    }
    for (uint64_t number = 1; number < MFT_FIRST_NAMED_RECORDS; ++number) {
        if (!read_mft_range(reader, boot.bytes_per_sector, boot.sectors_per_cluster, *runs,
                            sat_mul(number, geometry.file_record_size), buffer))
            continue;
        if (mft_record_is_at_its_place(buffer, number, boot)) {
            copy.runs = std::move(*runs);
            return copy;
        }
    }
    return std::nullopt;
}

// The copy in $MFTMirr, taken only when record 0 where the boot sector puts the $MFT
// gives no runs (`fault` says why).
std::optional<MirroredRecordZero> mirror_in_place_of_record_zero(VolumeReader& reader, const NtfsBootSector& boot,
                                                                 const NtfsGeometry& geometry, std::string& fault) {
    auto primary = primary_mft_runs(reader, boot, geometry);
    if (primary) return std::nullopt;
    fault = primary_fault_text(primary.error());
    return mirrored_record_zero(reader, boot, geometry);
}

}  // namespace

Result<MftLayout> read_mft_layout(VolumeReader& reader, const NtfsBootSector& boot) {
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    auto primary = primary_mft_runs(reader, boot, geometry);
    if (primary) return MftLayout{std::move(*primary), std::nullopt, 0};
    auto mirrored = mirrored_record_zero(reader, boot, geometry);
    if (!mirrored) return fail(std::move(primary).error());
    return MftLayout{std::move(mirrored->runs), primary_fault_text(primary.error()), boot.mft_mirror_lcn};
}

Result<std::vector<DataRun>> read_mft_data_runs(VolumeReader& reader, const NtfsBootSector& boot) {
    return TRY(read_mft_layout(reader, boot)).runs;
}

uint64_t volume_bytes_held(const VolumeReader& reader, const NtfsGeometry& geometry) {
    uint64_t end = geometry.volume_bytes;
    if (const auto length = reader.source_length()) {
        const uint64_t start = reader.volume().read_offset;
        end = std::min(end, *length > start ? *length - start : 0);
    }
    return end;
}

namespace {

uint64_t records_held_from_mft_start(const VolumeReader& reader, const NtfsGeometry& geometry) {
    return std::max<uint64_t>(1, sat_sub(volume_bytes_held(reader, geometry), geometry.mft_byte_offset) /
                                     geometry.file_record_size);
}

}  // namespace

uint64_t volume_records_held(const VolumeReader& reader, const NtfsBootSector& boot) {
    const auto geometry = validate_ntfs_geometry(boot);
    return geometry ? std::max<uint64_t>(1, volume_bytes_held(reader, *geometry) / geometry->file_record_size) : 1;
}

uint64_t mft_records_held(const VolumeReader& reader, const NtfsBootSector& boot) {
    const auto geometry = validate_ntfs_geometry(boot);
    return geometry ? records_held_from_mft_start(reader, *geometry) : 1;
}

MftRecordCount assume_mft_record_count(const VolumeReader& reader, const NtfsBootSector& boot) {
    MftRecordCount count{ASSUMED_MFT_RECORDS, true, false, MftCountBasis::NoSize, 0};
    const auto geometry = validate_ntfs_geometry(boot);
    if (!geometry) return count;
    const uint64_t held = records_held_from_mft_start(reader, *geometry);
    if (held < count.records) {
        count.records = held;
        count.cut_to_source = true;
    }
    return count;
}

namespace {

constexpr uint64_t MFT_MIRROR_RECORD = 1;
// Every format writes records 0 to 23 (the metadata files and the reserved records
// after them): no sound $MFT holds fewer.
constexpr uint64_t FORMATTED_MFT_RECORDS = 24;

// The data size of the copy of record 0 in $MFTMirr, found through record 1's runs;
// nothing when that copy cannot be read or is not record 0 of this $MFT (its name
// and its first run where the boot sector puts the $MFT).
std::optional<uint64_t> mirrored_mft_data_size(VolumeReader& reader, const NtfsBootSector& boot,
                                               const std::vector<DataRun>& mft_runs, uint64_t& mirror_lcn) {
    Bytes buffer(file_record_size(boot));
    auto mirror = read_mft_record(reader, boot, mft_runs, MFT_MIRROR_RECORD, buffer);
    if (!mirror || !*mirror || (*mirror)->data_runs.empty() || !(*mirror)->data_runs.front().byte_offset)
        return std::nullopt;
    mirror_lcn = *(*mirror)->data_runs.front().lcn;
    if (!read_volume_at(reader, *(*mirror)->data_runs.front().byte_offset, buffer)) return std::nullopt;
    auto copy = parse_file_record(buffer, 0, boot);
    if (!copy || !*copy) return std::nullopt;
    const MftRecord& zero = **copy;
    if (!zero.file_name || zero.file_name->name != "$MFT" || zero.data_runs.empty() ||
        zero.data_runs.front().lcn != boot.mft_lcn)
        return std::nullopt;
    return zero.data_size;
}

}  // namespace

Result<MftRecordCount> count_mft_records(VolumeReader& reader, const NtfsBootSector& boot) {
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    const uint64_t size = geometry.file_record_size;
    auto records_of = [&](uint64_t bytes) { return bytes / size + (bytes % size != 0 ? 1 : 0); };
    // Record 0 that gives no runs, while its copy in $MFTMirr is sound: that copy's size.
    std::string fault;
    if (const auto mirrored = mirror_in_place_of_record_zero(reader, boot, geometry, fault)) {
        MftRecordCount count{records_of(mirrored->record.data_size), false, false, MftCountBasis::MirrorRecord, 0};
        count.mirror_bytes = mirrored->record.data_size;
        count.mirror_lcn = boot.mft_mirror_lcn;
        return count;
    }
    const auto record = TRY(read_record_zero(reader, boot));
    if (!record || record->data_size == 0) return assume_mft_record_count(reader, boot);
    // No $MFT is larger than its volume: a size past the volume's is damage, and
    // counting records by it would have the scan ask for records, and room for them,
    // that no source could give. A size past a source cut short (a truncated image)
    // is not: the records the source still holds are read, the rest counted lost.
    if (record->data_size > geometry.volume_bytes)
        return MftRecordCount{records_held_from_mft_start(reader, geometry), true, true,
                              MftCountBasis::SizeTooLarge, record->data_size};
    MftRecordCount count{records_of(record->data_size), false, false, MftCountBasis::DataSize, 0};
    // Runs that map a cluster or more past the data size say the $MFT may be larger
    // than that size: a damaged size would hide every record past it.
    const uint64_t cluster = geometry.bytes_per_cluster;
    const uint64_t mapped = run_coverage(record->data_runs, cluster);
    const uint64_t size_in_clusters = sat_mul(record->data_size / cluster + (record->data_size % cluster != 0), cluster);
    if (record->attribute_list.empty() && record->attribute_list_runs.empty() && mapped > size_in_clusters &&
        mapped <= geometry.volume_bytes && check_mft_runs(record->data_runs, geometry, boot.mft_lcn, 0)) {
        uint64_t mirror_lcn = 0;
        const auto mirrored = mirrored_mft_data_size(reader, boot, record->data_runs, mirror_lcn);
        if (mirrored && *mirrored == record->data_size) return count;
        count.claimed_bytes = record->data_size;
        count.mapped_bytes = mapped;
        if (mirrored && *mirrored > record->data_size && *mirrored <= mapped) {
            count.basis = MftCountBasis::MirrorSize;
            count.mirror_bytes = *mirrored;
            count.mirror_lcn = mirror_lcn;
            count.records = records_of(*mirrored);
        } else if (!mirrored && count.records < FORMATTED_MFT_RECORDS) {
            // Without a copy, a size is doubted only when no format leaves so few
            // records: writers allocate the $MFT ahead of its size, so runs that
            // map more are no damage by themselves.
            count.basis = MftCountBasis::RunsLonger;
            count.records = mapped / size;
        } else {
            count.claimed_bytes = 0;
            count.mapped_bytes = 0;
        }
    }
    return count;
}

Result<uint64_t> estimate_mft_record_count(VolumeReader& reader, const NtfsBootSector& boot) {
    return TRY(count_mft_records(reader, boot)).records;
}

Result<void> read_mft_range(VolumeReader& reader, uint16_t bytes_per_sector, uint8_t sectors_per_cluster,
                            const std::vector<DataRun>& mft_runs, uint64_t virtual_offset, std::span<uint8_t> buffer) {
    const uint64_t cluster = cluster_size_bytes(bytes_per_sector, sectors_per_cluster);
    size_t done = 0;
    while (done < buffer.size()) {
        const uint64_t v = sat_add(virtual_offset, done);
        uint64_t start = 0;
        const DataRun* run = find_mft_run(mft_runs, cluster, v, start);
        if (run == nullptr) return fail(RecoveryError::invalid_ntfs("MFT virtual offset is outside data runs"));
        if (run->is_sparse()) return fail(RecoveryError::invalid_ntfs("sparse $MFT data run is not readable"));
        const uint64_t piece = std::min<uint64_t>(run->byte_len - (v - start), buffer.size() - done);
        if (piece == 0) return fail(RecoveryError::invalid_ntfs("empty $MFT data run segment"));
        TRY(read_volume_at(reader, sat_add(*run->byte_offset, v - start), buffer.subspan(done, piece)));
        done += piece;
    }
    return {};
}

Result<std::optional<MftRecord>> read_mft_record(VolumeReader& reader, const NtfsBootSector& boot,
                                                 const std::vector<DataRun>& mft_runs, uint64_t record_number,
                                                 std::span<uint8_t> buffer) {
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    const uint64_t size = geometry.file_record_size;
    if (buffer.size() < size) return fail(RecoveryError::invalid_ntfs("MFT record buffer is too small"));
    const auto record = buffer.first(size);
    TRY(read_mft_range(reader, boot.bytes_per_sector, boot.sectors_per_cluster, mft_runs,
                       sat_mul(record_number, size), record));
    return parse_file_record(record, record_number, boot);
}

Result<Bytes> read_metadata_file_runs(VolumeReader& reader, const MftRecord& record, uint64_t wanted_bytes) {
    if (record.resident_data) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(wanted_bytes, record.resident_data->size()));
        return Bytes(record.resident_data->begin(), record.resident_data->begin() + n);
    }
    Bytes out;
    for (const DataRun& run : record.data_runs) {
        if (wanted_bytes == 0) break;
        if (run.is_sparse()) return fail(RecoveryError::invalid_ntfs("sparse data run in NTFS metadata file"));
        uint64_t left = std::min(wanted_bytes, run.byte_len);
        uint64_t offset = *run.byte_offset;
        while (left > 0) {
            const size_t piece = static_cast<size_t>(std::min(left, METADATA_READ_PIECE_BYTES));
            const size_t at = out.size();
            out.resize(at + piece);
            TRY(read_volume_at(reader, offset, std::span<uint8_t>(out).subspan(at, piece)));
            offset = sat_add(offset, piece);
            left -= piece;
            wanted_bytes -= piece;
        }
    }
    return out;
}

Result<std::optional<AllocationBitmap>> load_volume_bitmap(VolumeReader& reader, const NtfsBootSector& boot) {
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    const uint64_t record_size = geometry.file_record_size;
    auto runs = read_mft_data_runs(reader, boot);
    if (!runs) {
        drop_parse_error(std::move(runs).error());
        runs = mft_runs_from_boot_sector(boot, 7 * record_size);
    }
    Bytes buffer(record_size);
    TRY(read_mft_range(reader, boot.bytes_per_sector, boot.sectors_per_cluster, *runs, BITMAP_RECORD * record_size,
                       buffer));
    const auto record = TRY(parse_file_record(buffer, BITMAP_RECORD, boot));
    if (!record) return std::optional<AllocationBitmap>{};
    // Clusters of the volume from its sector count; the sectors-per-cluster byte may
    // encode a power of two, so divide by the decoded count.
    const uint64_t clusters = boot.total_sectors / decode_sectors_per_cluster(boot.sectors_per_cluster);
    uint64_t wanted = clusters / 8 + (clusters % 8 != 0 ? 1 : 0);
    if (record->data_size != 0 && wanted >= record->data_size) wanted = record->data_size;
    if (wanted == 0) return std::optional<AllocationBitmap>{};
    Bytes bits = TRY(read_metadata_file_runs(reader, *record, wanted));
    if (bits.empty()) return std::optional<AllocationBitmap>{};
    return std::optional<AllocationBitmap>(AllocationBitmap{std::move(bits), geometry.bytes_per_cluster, 0});
}

}  // namespace vtr
