#include "ntfs_scan/run_coverage.h"

#include <algorithm>
#include <string>

#include "util/saturating.h"

namespace vtr {

uint64_t run_coverage_bytes(const std::vector<DataRun>& runs) {
    uint64_t total = 0;
    for (const DataRun& run : runs) total = sat_add(total, run.byte_len);
    return total;
}

namespace {

void rate_partial(RecoverableFile& file, std::string note) {
    if (file.quality == RecoveryQuality::Excellent || file.quality == RecoveryQuality::OverwrittenRisk)
        file.quality = RecoveryQuality::Partial;
    file.notes.push_back(std::move(note));
}

// Runs that leave part of the stream before or between them unmapped: a start VCN
// past 0 or a gap. A file read through them comes back with those parts missing.
void rate_unmapped_vcns(RecoverableFile& file, const MftRecord& record) {
    uint64_t next = 0;
    for (const DataRun& run : record.data_runs) {
        if (run.vcn > next) {
            rate_partial(file, "Data runs leave clusters " + std::to_string(next) + " to " +
                                   std::to_string(run.vcn - 1) +
                                   " of the file unmapped (a run starts at VCN " + std::to_string(run.vcn) +
                                   "); those bytes cannot be recovered from this record");
            return;
        }
        next = std::max(next, sat_add(run.vcn, run.clusters));
    }
}

}  // namespace

void rate_record_damage(RecoverableFile& file, const MftRecord& record) {
    if (record.resident_data) {
        if (record.resident_room_after_value > 0)
            rate_partial(file, "Resident data of " + std::to_string(record.resident_data->size()) +
                                   " bytes ends " + std::to_string(record.resident_room_after_value) +
                                   " bytes before its attribute does; the value's length may have been cut");
        if (file.size > record.resident_data->size())
            rate_partial(file, "Resident data holds " + std::to_string(record.resident_data->size()) + " of the " +
                                   std::to_string(file.size) + " bytes the record gives the file");
        return;
    }
    rate_unmapped_vcns(file, record);
    rate_short_run_coverage(file, record);
}

void rate_short_run_coverage(RecoverableFile& file, const MftRecord& record) {
    if (record.resident_data || record.data_runs.empty() || record.data_size == 0) return;
    const uint64_t covered = run_coverage_bytes(record.data_runs);
    if (covered >= record.data_size) return;
    if (file.quality == RecoveryQuality::Excellent || file.quality == RecoveryQuality::OverwrittenRisk)
        file.quality = RecoveryQuality::Partial;
    file.notes.push_back("Data runs cover only " + std::to_string(covered) + " of " +
                         std::to_string(record.data_size) +
                         " bytes; the rest of the file was mapped by extension records that were not found");
}

void rate_unconfirmed_geometry(std::vector<RecoverableFile>& files, const std::string& note) {
    for (RecoverableFile& file : files) {
        if (file.data_runs.empty() || file.quality == RecoveryQuality::Unsupported) continue;
        file.quality = RecoveryQuality::OverwrittenRisk;
        file.notes.push_back(note);
    }
}

}  // namespace vtr
