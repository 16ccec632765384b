#pragma once
// A deleted file whose extension records were lost keeps only the first runs of its
// data: such a candidate cannot come back whole, so it must not be rated as if it
// could.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ntfs/file_record.h"
#include "records/candidate.h"

namespace vtr {

// Bytes of the stream that the runs map (sparse runs included), saturating.
uint64_t run_coverage_bytes(const std::vector<DataRun>& runs);

// When the record's runs map fewer bytes than its data size, a candidate rated
// Excellent or OverwrittenRisk becomes Partial, and a note gives the coverage.
void rate_short_run_coverage(RecoverableFile& file, const MftRecord& record);

// What the record can promise of its data: runs that leave clusters before or
// between them unmapped (a damaged start VCN), runs shorter than the data size, $DATA
// sizes that contradict each other or leave bytes past the initialized size, a
// resident value shorter than its attribute holds or than the file's size, off its
// 8-byte place or followed by bytes in its padding, a $DATA attribute past the bytes
// its record uses, or no $DATA at all where the walk shows damage, make a candidate
// rated Excellent or OverwrittenRisk Partial, with a note saying which.
void rate_record_damage(RecoverableFile& file, const MftRecord& record);

// Candidates read by a volume geometry nothing on the volume confirms: a candidate
// whose bytes lie in data runs (which that geometry turns into byte offsets) may
// hand back another file's bytes, so it is rated OverwrittenRisk at best and carries
// `note` (once, however often it is rated). Resident data lies in the record itself
// and keeps its rating.
void rate_unconfirmed_geometry(std::span<RecoverableFile> files, const std::string& note);

}  // namespace vtr
