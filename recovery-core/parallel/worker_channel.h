#pragma once
// The unbounded channel from carving workers (residual MFT records, file signatures)
// to their coordinator: any number of senders, one receiver. A send never waits, so a worker never stalls on a
// slow interim report; the receive loop ends by itself once every sender is gone,
// which is why the coordinator drops its own sender before it starts receiving.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "records/candidate.h"

namespace vtr {

// Bytes of the worker's assignment covered so far; the count only grows.
struct WorkerProgress {
    uint64_t worker = 0;
    uint64_t bytes_done = 0;
};

// Provisional candidates found since the worker's last batch.
struct WorkerBatch {
    std::vector<RecoverableFile> files;
};

using WorkerMessage = std::variant<WorkerProgress, WorkerBatch>;

struct WorkerChannelState;

class WorkerSender {
public:
    explicit WorkerSender(std::shared_ptr<WorkerChannelState> state);
    WorkerSender(const WorkerSender& other);
    WorkerSender(WorkerSender&& other) noexcept;
    WorkerSender& operator=(const WorkerSender&) = delete;
    WorkerSender& operator=(WorkerSender&&) = delete;
    ~WorkerSender();

    // False when the receiver is gone: the message is dropped.
    bool send(WorkerMessage message) const;
    // Gives up this sender early; later sends through it are dropped.
    void drop();

private:
    std::shared_ptr<WorkerChannelState> state_;
};

class WorkerReceiver {
public:
    explicit WorkerReceiver(std::shared_ptr<WorkerChannelState> state);
    WorkerReceiver(WorkerReceiver&&) noexcept = default;
    WorkerReceiver(const WorkerReceiver&) = delete;
    WorkerReceiver& operator=(const WorkerReceiver&) = delete;
    ~WorkerReceiver();

    // Waits without a time limit for the next message, in arrival order; nothing once
    // the queue is empty and every sender is gone.
    std::optional<WorkerMessage> receive();

private:
    std::shared_ptr<WorkerChannelState> state_;
};

std::pair<WorkerSender, WorkerReceiver> make_worker_channel();

}  // namespace vtr
