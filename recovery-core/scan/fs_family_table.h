#pragma once
// The file-system families a scan knows, one row each: how a volume's file-system
// name is recognised, what Step 0 reads beyond the common part, the metadata steps
// (Steps 1 and 2) and the scan units they count, the allocation map that bounds
// carving, and the texts all of these say. The driver asks the row and never names a
// file system itself: adding a family is adding a row (its scans living in its own
// folder, their hooks in scan/stage_hooks.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "records/scan_report.h"
#include "sink/scan_units.h"
#include "util/result.h"

namespace vtr {

struct ScanRun;
struct FsFamily;

// A deleted-entry scan that stands in for the MFT (FAT, exFAT, ext): the reader, an
// optional entry limit, and the warnings it appends for every bound it hits.
using EntryScanFn = Result<std::vector<RecoverableFile>> (*)(VolumeReader& reader, std::optional<uint64_t> limit,
                                                             std::vector<std::string>& warnings);

struct EntryScanTexts {
    std::string_view start_message;
    std::string_view error_warning;       // followed by the error's text
    std::string_view completion_message;  // followed by the count and " candidates total"
    std::string_view residual_warning;    // the residual-MFT step has nothing to carve
};

using CarvingMapFn = Result<std::optional<AllocationBitmap>> (*)(ScanRun& run);

struct CarvingMapTexts {
    std::string_view missing_warning;   // the volume has no map to give
    std::string_view error_warning;     // followed by the error's text
};

struct FsFamily {
    std::string_view name;
    bool (*recognises)(std::string_view fs_type);
    // Step 0 beyond opening the source; null: nothing more to read.
    Result<void> (*read_volume_information)(ScanRun& run);
    // Steps 1 and 2, as the options ask.
    Result<void> (*run_metadata_steps)(ScanRun& run, const FsFamily& family);
    ScanUnitShape units;
    // For the families whose metadata step is a deleted-entry scan.
    EntryScanFn entry_scan;
    EntryScanTexts entry_texts;
    CarvingMapFn carving_map;
    CarvingMapTexts map_texts;
};

// Every row, in the order names are tested.
std::span<const FsFamily> fs_families();

// The family whose row recognises the name; null for a file system no row knows
// (only signature carving can then run, and it has no map to stay in free space).
const FsFamily* find_fs_family(std::string_view fs_type);

// The units a whole scan of a volume with this file-system name counts.
uint64_t count_volume_scan_units(std::string_view fs_type, const ScanOptions& options, uint64_t scan_range,
                                 uint64_t signature_range);

}  // namespace vtr
