#include "refine/reallocation.h"

#include <algorithm>
#include <string_view>

#include "util/saturating.h"

namespace vtr {

namespace {

// The note's first words tell whether a candidate already carries it.
constexpr std::string_view REALLOCATED_MARKER = "Original data clusters are now reallocated";

bool is_checked(const RecoverableFile& f) {
    return f.source != DiscoverySource::RecycleBin && f.source != DiscoverySource::Signature &&
           f.state == FileState::Deleted && !f.data_runs.empty() && f.quality != RecoveryQuality::Unsupported;
}

bool run_is_reallocated(const DataRun& run, const AllocationBitmap& bitmap, const AllocationCounts* counts) {
    if (!run.byte_offset || run.byte_len == 0) return false;  // sparse or empty: no clusters
    if (bitmap.bytes_per_unit == 0 || *run.byte_offset < bitmap.start_offset) return true;
    const uint64_t start = *run.byte_offset - bitmap.start_offset;
    // A run whose end overflows reaches past any bitmap: the saturated end says so.
    const uint64_t end = sat_add(start, run.byte_len);
    const uint64_t first_unit = start / bitmap.bytes_per_unit;
    const uint64_t end_unit = (end - 1) / bitmap.bytes_per_unit + 1;
    // A run that starts past the map's end counts as taken, also when its saturated
    // end leaves no units between (a run at the last byte offset there is).
    if (first_unit >= bitmap.unit_count()) return true;
    return any_unit_allocated(bitmap, first_unit, end_unit, counts);
}

}  // namespace

void flag_reallocated_results(std::span<RecoverableFile> results, const AllocationBitmap* bitmap,
                              const AllocationCounts* counts) {
    if (!bitmap) return;
    for (RecoverableFile& f : results) {
        if (!is_checked(f)) continue;
        const bool reallocated = std::any_of(f.data_runs.begin(), f.data_runs.end(), [&](const DataRun& run) {
            return run_is_reallocated(run, *bitmap, counts);
        });
        if (!reallocated) continue;
        f.quality = RecoveryQuality::OverwrittenRisk;
        const bool noted = std::any_of(f.notes.begin(), f.notes.end(), [](const std::string& note) {
            return note.find(REALLOCATED_MARKER) != std::string::npos;
        });
        if (!noted) f.notes.emplace_back(NOTE_REALLOCATED);
    }
}

}  // namespace vtr
