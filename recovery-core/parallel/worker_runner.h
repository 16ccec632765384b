#pragma once
// Workers that report to the thread that started them over a worker channel:
// each body carves its own assignment, sends progress points and provisional batches,
// and ends with its outcome or an error. The starting thread relays the messages to
// its sinks while the workers run, so sinks are only ever called from that thread.
// Nothing a body does can end the program: an exception inside it becomes the
// caller's "panicked" error, and every started thread is joined before the run
// returns.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parallel/tasks.h"
#include "parallel/worker_channel.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

using WorkerProgressSink = std::function<void(uint64_t done, uint64_t total)>;
using WorkerMergeSink = std::function<void(std::vector<RecoverableFile>)>;

template <class Outcome>
using WorkerBody = std::function<Result<Outcome>(WorkerSender sender)>;


// Runs `work`, turning anything it throws into InvalidNtfs with `failure`, so no
// exception leaves the caller (an inline run goes through it too).
template <class Work>
auto carve_guarded(Work&& work, const char* failure) -> decltype(work()) {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return fail(RecoveryError::invalid_ntfs(failure));
    }
}

// Relays messages until every sender is gone: a batch to `merge` at once, a progress
// point as (min(sum of every worker's bytes done, total), total) to `progress`.
// `done` holds the latest bytes done of each worker; points of an unknown worker
// index are ignored.
void relay_worker_messages(WorkerReceiver& receiver, std::vector<uint64_t>& done, uint64_t total,
                           const WorkerProgressSink& progress, const WorkerMergeSink& merge);

// Runs `count` tasks through run_tasks, task i calling `run(i, its own sender)`,
// while the calling thread relays the channel's messages until it closes. `sender` is
// the channel's first sender: each task gets a copy made before any starts, released
// when the task ends, and the caller's is dropped before the relay starts.
TasksOutcome run_relayed_tasks(size_t count, const std::function<void(size_t, WorkerSender)>& run,
                               WorkerSender sender, WorkerReceiver& receiver, uint64_t total,
                               const WorkerProgressSink& progress, const WorkerMergeSink& merge);

// Starts one task per body, in order, relays their messages (see
// relay_worker_messages) and returns once the channel has closed and every thread is
// joined: one result per body, in body order. A body refused a thread runs on the
// calling thread before the relay; one that ended without a result gives an
// InvalidNtfs error with the `panicked` text. `tasks`, when given, receives how the
// threads went (see describe_task_trouble).
template <class Outcome>
std::vector<Result<Outcome>> run_channel_workers(std::vector<WorkerBody<Outcome>> bodies, uint64_t total,
                                                 const WorkerProgressSink& progress, const WorkerMergeSink& merge,
                                                 const char* panicked, TasksOutcome* tasks = nullptr) {
    const size_t count = bodies.size();
    // Each thread writes only its own slot; the join orders those writes before the
    // reads below.
    std::vector<std::optional<Result<Outcome>>> slots(count);
    {
        auto [sender, receiver] = make_worker_channel();
        TasksOutcome ran = run_relayed_tasks(
            count,
            [&](size_t i, WorkerSender worker_sender) {
                slots[i] = carve_guarded([&] { return bodies[i](std::move(worker_sender)); }, panicked);
            },
            std::move(sender), receiver, total, progress, merge);
        if (tasks) *tasks = std::move(ran);
    }
    std::vector<Result<Outcome>> results;
    results.reserve(count);
    for (auto& slot : slots) {
        if (slot) results.push_back(std::move(*slot));
        else results.push_back(fail(RecoveryError::invalid_ntfs(panicked)));
    }
    return results;
}

}  // namespace vtr
