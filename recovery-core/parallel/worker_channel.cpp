/*
 * Passes messages from many threads to one through a mutex-guarded queue in state that both ends
 * share. Each sender counts itself in when built and out when dropped or destroyed, and the
 * receiver takes an empty queue with a count of zero as the end. Destroying the receiver discards
 * what is queued and makes later sends fail.
 */
#include "parallel/worker_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vtr {

struct WorkerChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<WorkerMessage> queue;
    size_t senders = 0;
    bool receiver_alive = true;
};

WorkerSender::WorkerSender(std::shared_ptr<WorkerChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

WorkerSender::WorkerSender(const WorkerSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

// The count stays as it is: the moved-from sender is left with a null state, so its destructor
// counts nothing down.
WorkerSender::WorkerSender(WorkerSender&& other) noexcept : state_(std::move(other.state_)) {}

WorkerSender::~WorkerSender() { drop(); }

void WorkerSender::drop() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    // The last sender gone wakes the receiver, which then sees the channel closed.
    state_->ready.notify_one();
    // A null state makes a second drop, such as the destructor's after an explicit one, return
    // early instead of counting down twice.
    state_.reset();
}

bool WorkerSender::send(WorkerMessage message) const {
    if (!state_) return false;
    bool was_empty = false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        was_empty = state_->queue.empty();
        state_->queue.push_back(std::move(message));
    }
    // The receiver waits only on an empty queue, so only the first message of a burst
    // needs to wake it.
    if (was_empty) state_->ready.notify_one();
    return true;
}

WorkerReceiver::WorkerReceiver(std::shared_ptr<WorkerChannelState> state) : state_(std::move(state)) {}

WorkerReceiver::~WorkerReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
}

std::optional<WorkerMessage> WorkerReceiver::receive() {
    std::unique_lock lock(state_->mutex);
    // The condition is tested under the lock before sleeping, so a message or last drop that came
    // earlier is not missed.
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    // Messages still queued when the last sender goes are delivered first.
    if (state_->queue.empty()) return std::nullopt;
    WorkerMessage message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
}

std::pair<WorkerSender, WorkerReceiver> make_worker_channel() {
    auto state = std::make_shared<WorkerChannelState>();
    return {WorkerSender(state), WorkerReceiver(state)};
}

}  // namespace vtr
