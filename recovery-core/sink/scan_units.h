#pragma once
// Scan units and the texts of progress lines. Overall progress counts 1 unit for a
// metadata stage and one unit per started 4 MiB of each carving span; the total is
// fixed when the volume's geometry is known.
#include <cstdint>
#include <optional>
#include <string>

#include "records/ntfs_summary.h"
#include "records/scan_report.h"

namespace vtr {

inline constexpr uint64_t SCAN_UNIT_BYTES = 4194304;

// min(done, total) x scale / total (product saturating), 0 when total is 0.
uint64_t scale_progress(uint64_t done, uint64_t total, uint64_t scale);

// Bytes a scan covers: sectors x sector size with NTFS geometry, else the volume's
// total_bytes, else 1 GiB; never 0.
uint64_t scan_range_bytes(const VolumeInfo& volume, const std::optional<NtfsBootSummary>& boot);

// Started 4 MiB chunks of a span, at least 1.
uint64_t count_carve_chunks(uint64_t bytes);

// The stages before Step 3 that a file-system family has (scan/fs_family_table.h):
// a metadata stage counts 1 unit, the residual-MFT stage one per started 4 MiB of its
// span (max_raw_mft_bytes, else the scan range). A family no row knows has neither.
struct ScanUnitShape {
    bool metadata_stage = false;
    bool residual_mft_stage = false;
};

// Units of a whole scan for its family's stages and the options, at least 1.
uint64_t count_scan_units(const ScanUnitShape& shape, const ScanOptions& options, uint64_t scan_range,
                          uint64_t signature_range);

// "512 B", "1.5 KB", "1024.0 TB": one decimal from a kilobyte up.
std::string format_size_text(uint64_t bytes);

int64_t now_unix_ms();

// A FILETIME given as its two halves, read as a signed count: at or before 1970
// (and every negative value) gives 0.
int64_t filetime_to_unix_ms(uint32_t low, uint32_t high);

}  // namespace vtr
