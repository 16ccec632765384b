/*
 * Connects the carving loop to worker threads: each body opens its own source, wraps its sender in
 * an outlet and carves its share or its ranges. Records come back as the return value, while
 * progress and provisional candidates go through the channel.
 */
#include "ntfs_scan/residual_workers.h"

namespace vtr {

Result<ReadAheadSource> open_worker_source(const ResidualWorkerSetup& setup, uint64_t worker) {
    // The worker number reaches only a custom opener; the default source depends on the volume
    // alone.
    if (setup.open) return setup.open(setup.volume, worker);
    return open_read_ahead_source(setup.volume);
}

Result<ResidualCarveOutcome> mft_range_worker(const ResidualWorkerSetup& setup, WorkerSender sender, uint64_t start,
                                              uint64_t end, uint64_t span, uint64_t worker) {
    // A failed open returns here, before any carving, and becomes this worker's outcome.
    ReadAheadSource source = TRY(open_worker_source(setup, worker));
    ChannelOutlet outlet(std::move(sender));
    return carve_mft_records_in_span(source, setup.settings, start, end, span, setup.cancel, outlet, worker);
}

Result<ResidualCarveOutcome> mft_ranges_worker(const ResidualWorkerSetup& setup, WorkerSender sender,
                                               std::vector<ByteRange> ranges, uint64_t scan_limit, uint64_t worker) {
    ReadAheadSource source = TRY(open_worker_source(setup, worker));
    ChannelOutlet outlet(std::move(sender));
    return carve_mft_records_in_ranges(source, setup.settings, ranges, scan_limit, setup.cancel, outlet, worker);
}

std::vector<Result<ResidualCarveOutcome>> run_residual_workers(std::vector<ResidualWorkerBody> bodies, uint64_t total,
                                                               const WorkerProgressSink& progress,
                                                               const WorkerMergeSink& merge, TasksOutcome* tasks) {
    // The runner is shared with other steps, so this step's failure text is passed in.
    return run_channel_workers(std::move(bodies), total, progress, merge,
                               RESIDUAL_WORKER_PANICKED, tasks);
}

}  // namespace vtr
