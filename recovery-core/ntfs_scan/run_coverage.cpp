#include "ntfs_scan/run_coverage.h"

#include <string>

#include "util/saturating.h"

namespace vtr {

uint64_t run_coverage_bytes(const std::vector<DataRun>& runs) {
    uint64_t total = 0;
    for (const DataRun& run : runs) total = sat_add(total, run.byte_len);
    return total;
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
