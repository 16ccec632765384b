#pragma once
// Where a carving loop hands its progress and candidates while it runs, whether it
// runs on a worker thread (through the worker channel) or on the coordinating
// thread itself (straight to the sinks). The loop does not know which: both give
// the coordinator the same calls in the same order.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "parallel/worker_channel.h"
#include "parallel/worker_runner.h"
#include "records/candidate.h"

namespace vtr {

class WorkerOutlet {
public:
    virtual ~WorkerOutlet() = default;
    // Bytes of this call's assignment covered so far; the count only grows.
    virtual void progress(uint64_t worker, uint64_t bytes_done) = 0;
    virtual void batch(std::vector<RecoverableFile> files) = 0;
};

// Sends every progress point and batch through the channel; a message the
// coordinator can no longer take is dropped.
class ChannelOutlet final : public WorkerOutlet {
public:
    explicit ChannelOutlet(WorkerSender sender) : sender_(std::move(sender)) {}
    void progress(uint64_t worker, uint64_t bytes_done) override { sender_.send(WorkerProgress{worker, bytes_done}); }
    void batch(std::vector<RecoverableFile> files) override { sender_.send(WorkerBatch{std::move(files)}); }

private:
    WorkerSender sender_;
};

// The inline run calls the sinks where a worker would send a message, with progress
// as (min(bytes done, total), total), as the relay reports it.
class SinkOutlet final : public WorkerOutlet {
public:
    SinkOutlet(const WorkerProgressSink& progress, const WorkerMergeSink& merge, uint64_t total)
        : progress_(progress), merge_(merge), total_(total) {}
    void progress(uint64_t, uint64_t bytes_done) override { progress_(std::min(bytes_done, total_), total_); }
    void batch(std::vector<RecoverableFile> files) override { merge_(std::move(files)); }

private:
    const WorkerProgressSink& progress_;
    const WorkerMergeSink& merge_;
    uint64_t total_;
};

}  // namespace vtr
