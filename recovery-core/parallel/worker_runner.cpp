/*
 * Runs a set of tasks while the calling thread drains their shared channel into two sinks. Each
 * task owns a copy of the sender, released when it ends. The drain stops once the last copy is
 * gone.
 */
#include "parallel/worker_runner.h"

#include <algorithm>

#include "util/saturating.h"

namespace vtr {
void relay_worker_messages(WorkerReceiver& receiver, std::vector<uint64_t>& done, uint64_t total,
                           const WorkerProgressSink& progress, const WorkerMergeSink& merge) {
    while (auto message = receiver.receive()) {
        if (auto* batch = std::get_if<WorkerBatch>(&*message)) {
            merge(std::move(batch->files));
            continue;
        }
        const auto& point = std::get<WorkerProgress>(*message);
        // A point carries a running total, so it replaces the worker's last one: 30 and 50 done of
        // 70 sum to 80 and are reported as 70.
        if (point.worker < done.size()) done[point.worker] = point.bytes_done;
        uint64_t sum = 0;
        for (uint64_t bytes : done) sum = sat_add(sum, bytes);
        progress(std::min(sum, total), total);
    }
}

TasksOutcome run_relayed_tasks(size_t count, const std::function<void(size_t, WorkerSender)>& run,
                               WorkerSender sender, WorkerReceiver& receiver, uint64_t total,
                               const WorkerProgressSink& progress, const WorkerMergeSink& merge) {
    std::vector<Task> tasks;
    tasks.reserve(count);
    for (size_t i = 0; i < count; ++i)
        tasks.emplace_back([&run, i, worker_sender = sender]() mutable { run(i, std::move(worker_sender)); });
    std::vector<uint64_t> done(count, 0);
    return run_tasks(std::move(tasks), [&] {
        // Held any longer, this sender would keep the count above zero and the relay would never
        // return.
        sender.drop();
        relay_worker_messages(receiver, done, total, progress, merge);
    });
}

}  // namespace vtr
