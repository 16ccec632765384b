#pragma once
// Worker threads of the residual-MFT carving. Each body opens a source of its own,
// carves its assignment and ends with its records or an error; it reports to the
// coordinator only through the channel. Nothing a body does can end the program: an
// exception inside it becomes the worker failure "parallel residual MFT worker
// panicked", and every started thread is joined before the run returns.
#include <cstdint>
#include <functional>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "ntfs_scan/residual_carving.h"
#include "ntfs_scan/residual_channel.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr const char* RESIDUAL_WORKER_PANICKED = "parallel residual MFT worker panicked";

// Sends every progress point and batch through the channel; a message the
// coordinator can no longer take is dropped.
class ChannelOutlet final : public ResidualOutlet {
public:
    explicit ChannelOutlet(ResidualSender sender) : sender_(std::move(sender)) {}
    void progress(uint64_t worker, uint64_t bytes_done) override { sender_.send(ResidualProgress{worker, bytes_done}); }
    void batch(std::vector<RecoverableFile> files) override { sender_.send(ResidualBatch{std::move(files)}); }

private:
    ResidualSender sender_;
};

// What every worker of one run shares besides its own assignment.
struct ResidualWorkerSetup {
    VolumeInfo volume;
    ResidualCarveSettings settings;
    CancelFlag cancel;
    ResidualSourceOpener open;
};

// Runs `carve`, turning anything it throws into InvalidNtfs with `failure`, so no
// exception leaves the step (the inline run goes through it too).
Result<ResidualCarveOutcome> carve_guarded(const std::function<Result<ResidualCarveOutcome>()>& carve,
                                           const char* failure);

// The worker's source, through the setup's opener when it has one.
Result<ResidualSource> open_worker_source(const ResidualWorkerSetup& setup, uint64_t worker);

// Carves the share [start, end) of a full-volume run, reading up to `span`.
Result<ResidualCarveOutcome> mft_range_worker(const ResidualWorkerSetup& setup, ResidualSender sender, uint64_t start,
                                              uint64_t end, uint64_t span, uint64_t worker);

// Carves one bucket of unallocated ranges, reading up to `scan_limit`.
Result<ResidualCarveOutcome> mft_ranges_worker(const ResidualWorkerSetup& setup, ResidualSender sender,
                                               std::vector<ByteRange> ranges, uint64_t scan_limit, uint64_t worker);

using ResidualWorkerBody = std::function<Result<ResidualCarveOutcome>(ResidualSender sender)>;
using ResidualProgressSink = std::function<void(uint64_t done, uint64_t total)>;
using ResidualMergeSink = std::function<void(std::vector<RecoverableFile>)>;

// Starts one thread per body, in order, and relays their messages on the calling
// thread: a batch to `merge` at once, a progress point as (min(sum of every worker's
// bytes done, total), total) to `progress`. Returns once the channel has closed and
// every thread is joined: one result per body, in body order. A thread that could
// not be started or ended without a result gives an InvalidNtfs error in its place.
std::vector<Result<ResidualCarveOutcome>> run_residual_workers(std::vector<ResidualWorkerBody> bodies, uint64_t total,
                                                               const ResidualProgressSink& progress,
                                                               const ResidualMergeSink& merge);

}  // namespace vtr
