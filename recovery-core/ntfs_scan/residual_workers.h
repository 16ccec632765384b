#pragma once
// Worker bodies of the residual-MFT carving. Each body opens a source of its own,
// carves its assignment and ends with its records or an error; it reports to the
// coordinator only through the worker channel (see parallel/worker_runner.h, which
// turns an exception inside a body into "parallel residual MFT worker panicked").
#include <cstdint>
#include <functional>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "ntfs_scan/residual_carving.h"
#include "parallel/read_ahead_source.h"
#include "parallel/worker_channel.h"
#include "parallel/worker_outlet.h"
#include "parallel/worker_runner.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr const char* RESIDUAL_WORKER_PANICKED = "parallel residual MFT worker panicked";

// What every worker of one run shares besides its own assignment.
struct ResidualWorkerSetup {
    VolumeInfo volume;
    ResidualCarveSettings settings;
    CancelFlag cancel;
    SourceOpener open;
};

// The worker's source, through the setup's opener when it has one.
Result<ReadAheadSource> open_worker_source(const ResidualWorkerSetup& setup, uint64_t worker);

// Carves the share [start, end) of a full-volume run, reading up to `span`.
Result<ResidualCarveOutcome> mft_range_worker(const ResidualWorkerSetup& setup, WorkerSender sender, uint64_t start,
                                              uint64_t end, uint64_t span, uint64_t worker);

// Carves one bucket of unallocated ranges, reading up to `scan_limit`.
Result<ResidualCarveOutcome> mft_ranges_worker(const ResidualWorkerSetup& setup, WorkerSender sender,
                                               std::vector<ByteRange> ranges, uint64_t scan_limit, uint64_t worker);

using ResidualWorkerBody = WorkerBody<ResidualCarveOutcome>;

// One thread per body (see run_channel_workers), with the residual step's failure texts.
std::vector<Result<ResidualCarveOutcome>> run_residual_workers(std::vector<ResidualWorkerBody> bodies, uint64_t total,
                                                               const WorkerProgressSink& progress,
                                                               const WorkerMergeSink& merge,
                                                               TasksOutcome* tasks = nullptr);

}  // namespace vtr
