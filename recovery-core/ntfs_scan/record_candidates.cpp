#include "ntfs_scan/record_candidates.h"

#include "ntfs/record_queries.h"
#include "ntfs_scan/run_coverage.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

bool has_sparse_run(const std::vector<DataRun>& runs) {
    for (const DataRun& run : runs)
        if (run.is_sparse()) return true;
    return false;
}

RecoveryQuality record_quality(const MftRecord& record, DiscoverySource source, uint64_t size) {
    const bool resident = record.resident_data.has_value();
    RecoveryQuality quality;
    if (record.is_encrypted || (source == DiscoverySource::Mft && record.in_use)) {
        quality = RecoveryQuality::Unsupported;
    } else if (!resident && size > 0 && record.data_runs.empty()) {
        quality = RecoveryQuality::Partial;
    } else if (!resident && size > 0 && has_sparse_run(record.data_runs)) {
        quality = record.is_compressed ? RecoveryQuality::Partial : RecoveryQuality::OverwrittenRisk;
    } else if (record.is_compressed) {
        quality = RecoveryQuality::Partial;
    } else {
        quality = source == DiscoverySource::MftCarved ? RecoveryQuality::OverwrittenRisk : RecoveryQuality::Excellent;
    }
    if (source == DiscoverySource::NtfsLogFile && quality != RecoveryQuality::Unsupported)
        quality = resident ? RecoveryQuality::Partial : RecoveryQuality::OverwrittenRisk;
    return quality;
}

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

uint64_t compression_unit_bytes(const NtfsBootSector& boot, uint16_t exponent) {
    uint16_t e = exponent < 1 ? 1 : (exponent > 8 ? 8 : exponent);
    return sat_mul(cluster_size_bytes(boot.bytes_per_sector, boot.sectors_per_cluster), uint64_t{1} << e);
}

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
    file.size = record.data_size != 0 ? record.data_size : fname.real_size;
    if (recycle) {
        if (!recycle->original_name.empty()) file.name = recycle->original_name;
        if (!recycle->original_path.empty()) file.path = recycle->original_path;
        if (recycle->size != 0) file.size = recycle->size;
    }
    file.extension = name_extension(file.name);
    file.quality = record_quality(record, source, file.size);

    file.notes = std::move(record.notes);
    if (!resolved.complete && !recycle) file.notes.emplace_back(NOTE_INCOMPLETE_CHAIN);
    append_source_notes(file.notes, record, source, offset, recycle);
    if (fname.allocated_size < fname.real_size) file.notes.emplace_back("allocated size is smaller than real size");
    rate_short_run_coverage(file, record);

    file.id = record_candidate_id(source, record.record_number, offset);
    file.state = record.in_use ? FileState::InUse : FileState::Deleted;
    file.source = source;
    file.record_number = record.record_number;
    file.parent_record = fname.parent_reference;
    copy_record_times(file, record);
    file.data_runs = std::move(record.data_runs);
    file.resident_data = std::move(record.resident_data);
    return file;
}

std::vector<RecoverableFile> collect_metadata_candidates(std::vector<MftRecord>&& records, const DirectoryMap& map,
                                                         const RecycleInfoMap& recycle_map,
                                                         const NtfsBootSector& boot, size_t extra_capacity,
                                                         std::vector<RecoverableFile> storage) {
    // Candidates come only from file records not in use or named like Recycle Bin
    // files: counted first, the list is filled without growing.
    size_t most = extra_capacity;
    for (const MftRecord& record : records) {
        const bool recycle_name = record.file_name && is_recycle_bin_name(record.file_name->name);
        if (!record.is_directory && (!record.in_use || recycle_name)) ++most;
    }
    storage.clear();
    std::vector<RecoverableFile> out = std::move(storage);
    out.reserve(most);
    for (MftRecord& record : records) {
        if (record.is_directory) continue;
        // Only "$I"/"$R" names can be Recycle Bin files: the folder walks are skipped
        // for every other record.
        const bool recycle_name = record.file_name && is_recycle_bin_name(record.file_name->name);
        if (record.in_use && !recycle_name) continue;
        if (recycle_name && is_recycle_info_record(record, map)) continue;
        if (auto key = recycle_name ? strip_name_prefix_key(record, "$I") : std::nullopt) {
            if (recycle_map.count(RecyclePairKey{key->first, std::move(key->second)})) continue;
        }
        const bool data_file = recycle_name && is_recycle_data_record(record, map);
        std::optional<RecycleInfo> info;
        DiscoverySource source = DiscoverySource::Mft;
        if (record.in_use) {
            if (!data_file) continue;
            info = find_recycle_info_for_data(record, recycle_map);
            record.in_use = false;
            source = DiscoverySource::RecycleBin;
        } else if (recycle_name) {
            info = find_recycle_info_for_data(record, recycle_map);
            if (data_file || info) source = DiscoverySource::RecycleBin;
        }
        auto file = build_record_candidate(std::move(record), boot, map, source, std::nullopt, std::move(info));
        if (file) out.push_back(std::move(*file));
    }
    return out;
}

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

bool name_key_eq_ignore_case(const FileNameAttr& name, const IndexEntry& entry) {
    return name.name.size() == entry.name.size() && eq_ignore_ascii_case(name.name, entry.name) &&
           name.parent_reference == entry.parent_reference && name.real_size == entry.real_size;
}

}  // namespace vtr
