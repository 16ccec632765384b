/*
 * Turns the named streams of one MFT record into recovery candidates, rating each from its
 * resident value, size and runs. A stream borrows its name, path and times from the file that owns
 * it.
 */
#include "ntfs_scan/ads_candidates.h"

#include "ntfs_scan/record_candidates.h"
#include "util/text.h"

namespace vtr {

namespace {

bool is_zone_identifier(std::string_view name) { return eq_ignore_ascii_case(name, "Zone.Identifier"); }

RecoveryQuality stream_quality(const NtfsAttribute& stream) {
    // Resident bytes came with the record itself and an empty stream has nothing to lose, so runs
    // matter only for the rest.
    if (stream.value || stream.size == 0) return RecoveryQuality::Excellent;
    for (const DataRun& run : stream.runs)
        if (run.is_sparse()) return RecoveryQuality::OverwrittenRisk;
    return RecoveryQuality::Excellent;
}

}  // namespace

std::vector<RecoverableFile> build_ads_candidates(const MftRecord& record, const DirectoryMap& map) {
    std::vector<RecoverableFile> out;
    // run_attribute_list_pass calls borrow_extension_name first, so a name held in an extension
    // record can still arrive here.
    if (!record.file_name) return out;
    const FileNameAttr& fname = *record.file_name;
    for (size_t position = 0; position < record.attributes.size(); ++position) {
        const NtfsAttribute& stream = record.attributes[position];
        if (stream.name.empty() || is_zone_identifier(stream.name)) continue;
        if (!stream.value && stream.runs.empty()) continue;
        ResolvedPath resolved = resolve_parent_path(fname.name, fname.parent_reference, map);
        RecoverableFile file;
        // The index counts skipped attributes too: if record 40 yields only its third attribute,
        // the id is mft-40-ads-2. Ids stay distinct within a record.
        file.id = "mft-" + std::to_string(record.record_number) + "-ads-" + std::to_string(position);
        file.name = fname.name + ":" + stream.name;
        file.path = resolved.path + ":" + stream.name;
        // Taken from the owner's name, so the stream suffix never enters the extension.
        file.extension = name_extension(fname.name);
        file.size = stream.size;
        file.state = record.in_use ? FileState::InUse : FileState::Deleted;
        file.quality = stream_quality(stream);
        file.source = DiscoverySource::Mft;
        file.record_number = record.record_number;
        file.parent_record = fname.parent_reference;
        copy_record_times(file, record);
        file.data_runs = stream.runs;
        file.resident_data = stream.value;
        file.notes.emplace_back("NTFS alternate data stream (ADS) candidate");
        if (!resolved.complete) file.notes.emplace_back(NOTE_INCOMPLETE_CHAIN);
        out.push_back(std::move(file));
    }
    return out;
}

}  // namespace vtr
