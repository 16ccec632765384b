#include "parallel/worker_runner.h"

#include <algorithm>
#include <exception>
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

}  // namespace

void relay_worker_messages(WorkerReceiver& receiver, std::vector<uint64_t>& done, uint64_t total,
                           const WorkerProgressSink& progress, const WorkerMergeSink& merge) {
    while (auto message = receiver.receive()) {
        if (auto* batch = std::get_if<WorkerBatch>(&*message)) {
            merge(std::move(batch->files));
            continue;
        }
        const auto& point = std::get<WorkerProgress>(*message);
        if (point.worker < done.size()) done[point.worker] = point.bytes_done;
        uint64_t sum = 0;
        for (uint64_t bytes : done) sum = sat_add(sum, bytes);
        progress(std::min(sum, total), total);
    }
}

void run_relayed_threads(size_t count, const std::function<void(size_t, WorkerSender)>& run,
                         const std::function<void(size_t, const std::string&)>& refused, WorkerSender sender,
                         WorkerReceiver& receiver, uint64_t total, const WorkerProgressSink& progress,
                         const WorkerMergeSink& merge) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    std::vector<uint64_t> done(count, 0);
    ThreadJoiner joiner(threads);
    for (size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back([&run, i, worker_sender = sender]() mutable { run(i, std::move(worker_sender)); });
        } catch (const std::exception& e) {
            refused(i, e.what());
        }
    }
    sender.drop();
    relay_worker_messages(receiver, done, total, progress, merge);
}

}  // namespace vtr
