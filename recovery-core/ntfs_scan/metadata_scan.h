#pragma once
// Step 1 of an NTFS scan: the current MFT, then the USN journal, $LogFile, directory
// indexes, directory-record slack, attribute lists and named streams, and the
// Recycle Bin, each turning what it finds into deleted-file candidates.
#include <cstdint>
#include <optional>
#include <vector>

#include "disk/cancel_flag.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "records/candidate.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// Reports progress into the Metadata step and hands candidate batches to the merge
// while it runs; returns every Step 1 candidate. Fails with ScanStopped when the
// stop flag is found raised (tested once per $MFT batch), or with the read error
// when not one record of the $MFT could be read. Optional evidence that cannot be
// read (an $MFT batch, a "$I" file, the journal) costs a warning in the merge
// context's warnings, never the scan.
Result<std::vector<RecoverableFile>> run_ntfs_metadata_scan(VolumeReader& reader, const NtfsBootSector& boot,
                                                            std::optional<uint64_t> record_limit, bool full_usn_scan,
                                                            const CancelFlag& cancel, StageProgressContext& progress,
                                                            StageMergeContext& merge);

}  // namespace vtr
