#pragma once
// The loop that carves FILE records out of raw volume bytes for the residual-MFT step:
// it reads its assignment front to back in pieces of at most 1 MiB into one reused
// buffer, finds every "FILE" signature in one pass, takes each signature that starts
// inside the bytes it is responsible for, parses the record there, hands provisional
// candidates and progress to its outlet, and returns every record worth keeping with
// the disk offset of its signature.
//
// The same loop runs in a worker thread (the outlet is the channel) and in the
// coordinator's own thread (the outlet calls the sinks directly).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "parallel/read_ahead_source.h"
#include "parallel/worker_outlet.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr uint64_t RESIDUAL_READ_BYTES = 1ULL << 20;
inline constexpr size_t RESIDUAL_BATCH_FILES = 8;
// Records kept by one step for its final candidates. Each parsed record stays in
// memory until the end of the step (typically 0.5 to 1.5 KiB with its runs, names and
// resident data), so this bounds the step to about 2 GiB on a volume littered with
// old MFTs. Directories are kept only as their name and parent; records without a
// name, which can give neither a candidate nor a path, are not kept at all.
inline constexpr size_t RESIDUAL_RECORD_BUDGET = 2'000'000;

struct ResidualCarveSettings {
    NtfsBootSector boot;
    bool skip_live_mft = false;
    uint64_t live_mft_records = 0;
    size_t record_budget = RESIDUAL_RECORD_BUDGET;
    // Bytes per read, at most 1 MiB; fuzzing uses smaller reads to meet more edges.
    uint64_t read_bytes = RESIDUAL_READ_BYTES;
    // Records the whole step may still keep, shared by the workers of one run: an old
    // $MFT lies in one share, so a fixed part per worker would drop most of its
    // records while the other shares leave theirs unused. Empty: this call keeps at
    // most record_budget records of its own.
    std::shared_ptr<std::atomic<size_t>> records_left = nullptr;
};

struct ResidualCarveOutcome {
    std::vector<CarvedRecord> records;   // in discovery order
    uint64_t unreadable_bytes = 0;       // read as zeros (bad_stretch_reader.h)
    bool budget_reached = false;         // the record budget ended the carving early
};

// Carves [start, end), reading from start - overlap up to at most `span`.
Result<ResidualCarveOutcome> carve_mft_records_in_span(ReadAheadSource& source, const ResidualCarveSettings& settings,
                                                       uint64_t start, uint64_t end, uint64_t span,
                                                       const CancelFlag& cancel, WorkerOutlet& outlet,
                                                       uint64_t worker);

// Carves every range in order, each with fresh carving state, reading up to at most
// `scan_limit`.
Result<ResidualCarveOutcome> carve_mft_records_in_ranges(ReadAheadSource& source, const ResidualCarveSettings& settings,
                                                         const std::vector<ByteRange>& ranges, uint64_t scan_limit,
                                                         const CancelFlag& cancel, WorkerOutlet& outlet,
                                                         uint64_t worker);

}  // namespace vtr
