#include "ntfs_scan/residual_workers.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "util/saturating.h"

namespace vtr {
namespace {

// Joins every started thread however the run is left, so no std::thread is ever
// destroyed while joinable.
class ThreadJoiner {
public:
    explicit ThreadJoiner(std::vector<std::thread>& threads) : threads_(threads) {}
    ThreadJoiner(const ThreadJoiner&) = delete;
    ThreadJoiner& operator=(const ThreadJoiner&) = delete;
    ~ThreadJoiner() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::vector<std::thread>& threads_;
};

// Runs one body, turning anything thrown into the worker failure; the sender is
// dropped when the body ends, whatever happened.
Result<ResidualCarveOutcome> run_body_guarded(const ResidualWorkerBody& body, ResidualSender sender) {
    return carve_guarded([&] { return body(std::move(sender)); }, RESIDUAL_WORKER_PANICKED);
}

void relay_messages(ResidualReceiver& receiver, std::vector<uint64_t>& done, uint64_t total,
                    const ResidualProgressSink& progress, const ResidualMergeSink& merge) {
    while (auto message = receiver.receive()) {
        if (auto* batch = std::get_if<ResidualBatch>(&*message)) {
            merge(std::move(batch->files));
            continue;
        }
        const auto& point = std::get<ResidualProgress>(*message);
        if (point.worker < done.size()) done[point.worker] = point.bytes_done;
        uint64_t sum = 0;
        for (uint64_t bytes : done) sum = sat_add(sum, bytes);
        progress(std::min(sum, total), total);
    }
}

}  // namespace

Result<ResidualCarveOutcome> carve_guarded(const std::function<Result<ResidualCarveOutcome>()>& carve,
                                           const char* failure) {
    try {
        return carve();
    } catch (...) {
        return fail(RecoveryError::invalid_ntfs(failure));
    }
}

Result<ResidualSource> open_worker_source(const ResidualWorkerSetup& setup, uint64_t worker) {
    if (setup.open) return setup.open(setup.volume, worker);
    return open_residual_source(setup.volume);
}

Result<ResidualCarveOutcome> mft_range_worker(const ResidualWorkerSetup& setup, ResidualSender sender, uint64_t start,
                                              uint64_t end, uint64_t span, uint64_t worker) {
    ResidualSource source = TRY(open_worker_source(setup, worker));
    ChannelOutlet outlet(std::move(sender));
    return carve_mft_records_in_span(source, setup.settings, start, end, span, setup.cancel, outlet, worker);
}

Result<ResidualCarveOutcome> mft_ranges_worker(const ResidualWorkerSetup& setup, ResidualSender sender,
                                               std::vector<ByteRange> ranges, uint64_t scan_limit, uint64_t worker) {
    ResidualSource source = TRY(open_worker_source(setup, worker));
    ChannelOutlet outlet(std::move(sender));
    return carve_mft_records_in_ranges(source, setup.settings, ranges, scan_limit, setup.cancel, outlet, worker);
}

std::vector<Result<ResidualCarveOutcome>> run_residual_workers(std::vector<ResidualWorkerBody> bodies, uint64_t total,
                                                               const ResidualProgressSink& progress,
                                                               const ResidualMergeSink& merge) {
    const size_t count = bodies.size();
    // Each thread writes only its own slot; the join orders those writes before the
    // reads below.
    std::vector<std::optional<Result<ResidualCarveOutcome>>> slots(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    std::vector<uint64_t> done(count, 0);
    {
        auto [sender, receiver] = make_residual_channel();
        ThreadJoiner joiner(threads);
        for (size_t i = 0; i < count; ++i) {
            try {
                threads.emplace_back([&bodies, &slots, i, worker_sender = sender]() mutable {
                    slots[i] = run_body_guarded(bodies[i], std::move(worker_sender));
                });
            } catch (const std::exception& e) {
                const std::string what = e.what();
                slots[i] = fail(RecoveryError::invalid_ntfs("cannot start a residual MFT worker: " + what));
            }
        }
        sender.drop();
        relay_messages(receiver, done, total, progress, merge);
    }
    std::vector<Result<ResidualCarveOutcome>> results;
    results.reserve(count);
    for (auto& slot : slots) {
        if (slot) results.push_back(std::move(*slot));
        else results.push_back(fail(RecoveryError::invalid_ntfs(RESIDUAL_WORKER_PANICKED)));
    }
    return results;
}

}  // namespace vtr
