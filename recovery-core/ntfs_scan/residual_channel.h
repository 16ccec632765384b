#pragma once
// The unbounded channel from residual-carving workers to their coordinator: any
// number of senders, one receiver. A send never waits, so a worker never stalls on a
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
struct ResidualProgress {
    uint64_t worker = 0;
    uint64_t bytes_done = 0;
};

// Provisional candidates, at most 8.
struct ResidualBatch {
    std::vector<RecoverableFile> files;
};

using ResidualWorkerMessage = std::variant<ResidualProgress, ResidualBatch>;

struct ResidualChannelState;

class ResidualSender {
public:
    explicit ResidualSender(std::shared_ptr<ResidualChannelState> state);
    ResidualSender(const ResidualSender& other);
    ResidualSender(ResidualSender&& other) noexcept;
    ResidualSender& operator=(const ResidualSender&) = delete;
    ResidualSender& operator=(ResidualSender&&) = delete;
    ~ResidualSender();

    // False when the receiver is gone: the message is dropped.
    bool send(ResidualWorkerMessage message) const;
    // Gives up this sender early; later sends through it are dropped.
    void drop();

private:
    std::shared_ptr<ResidualChannelState> state_;
};

class ResidualReceiver {
public:
    explicit ResidualReceiver(std::shared_ptr<ResidualChannelState> state);
    ResidualReceiver(ResidualReceiver&&) noexcept = default;
    ResidualReceiver(const ResidualReceiver&) = delete;
    ResidualReceiver& operator=(const ResidualReceiver&) = delete;
    ~ResidualReceiver();

    // Waits without a time limit for the next message, in arrival order; nothing once
    // the queue is empty and every sender is gone.
    std::optional<ResidualWorkerMessage> receive();

private:
    std::shared_ptr<ResidualChannelState> state_;
};

std::pair<ResidualSender, ResidualReceiver> make_residual_channel();

}  // namespace vtr
