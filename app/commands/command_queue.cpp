#include "commands/command_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app_error.h"

namespace vtr::app {

namespace {

using nlohmann::ordered_json;

// A call list of a million candidate ids is about 20 MB; beyond this a payload is
// refused before the JSON reader builds a tree many times its size.
constexpr size_t MAX_PAYLOAD_BYTES = 64u << 20;

// Stands for the command name in a refusal when the payload names none.
constexpr std::string_view NO_COMMAND = "(none)";

std::string json_string(std::string_view text) {
    return ordered_json(std::string(text)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dispatch(AppState& state, std::string_view payload) {
    if (payload.size() > MAX_PAYLOAD_BYTES)
        return error_envelope(invalid_payload_error(NO_COMMAND, "the call is larger than 64 MiB"));
    ordered_json call = ordered_json::parse(payload, nullptr, false);
    if (call.is_discarded()) return error_envelope(invalid_payload_error(NO_COMMAND, "the call is not JSON"));
    if (!call.is_object()) return error_envelope(invalid_payload_error(NO_COMMAND, "the call is not a JSON object"));
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string())
        return error_envelope(invalid_payload_error(NO_COMMAND, "`cmd` must be a text"));
    const std::string name = cmd->get<std::string>();
    ordered_json args = ordered_json::object();
    if (auto found = call.find("args"); found != call.end() && !found->is_null()) {
        if (!found->is_object()) return error_envelope(invalid_payload_error(name, "`args` must be a JSON object"));
        args = std::move(*found);
    }
    std::string envelope;
    bool answered = false;
    const bool known = invoke_dispatcher(state, name, args, [&](CommandAnswer answer) {
        if (answered) return;  // exactly once, whatever a body does
        answered = true;
        envelope = envelope_of(answer);
    });
    if (!known) return error_envelope(unknown_command_error(name));
    if (!answered) return error_envelope(unknown_command_error(name));
    return envelope;
}

}  // namespace

std::string envelope_of(const CommandAnswer& answer) {
    return answer.ok ? "{\"ok\":true,\"value\":" + answer.json + "}" : "{\"ok\":false,\"error\":" + answer.json + "}";
}

std::string error_envelope(std::string_view text) { return "{\"ok\":false,\"error\":" + json_string(text) + "}"; }

std::string run_command_payload(AppState& state, std::string_view payload) {
    try {
        return dispatch(state, payload);
    } catch (const std::exception& e) {
        // Nothing may unwind into the window's loop; a call that ran out of memory fails.
        return error_envelope(fmt_app_error(AppError::io(e.what())));
    }
}

struct CommandQueue::Shared {
    AppState& state;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::pair<std::string, Reply>> calls;
    bool closing = false;
    bool worker_done = false;
    std::thread worker;

    explicit Shared(AppState& s) : state(s) {}

    void run() {
        for (;;) {
            std::pair<std::string, Reply> call;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !calls.empty(); });
                if (closing) break;
                call = std::move(calls.front());
                calls.pop_front();
            }
            std::string envelope = run_command_payload(state, call.first);
            try {
                call.second(std::move(envelope));
            } catch (...) {
                // A reply that cannot be handed on is lost; the worker goes on.
            }
        }
        std::lock_guard lock(mutex);
        worker_done = true;
        ended.notify_all();
    }
};

namespace {

constexpr std::string_view CLOSED_TEXT = "The window is closing";

void answer_closed(const CommandQueue::Reply& reply) {
    try {
        reply(error_envelope(CLOSED_TEXT));
    } catch (...) {
    }
}

}  // namespace

Expected<std::unique_ptr<CommandQueue>, std::string> CommandQueue::start(AppState& state) {
    auto shared = std::make_shared<Shared>(state);
    try {
        // The worker holds its own reference, so a queue left running at exit is safe.
        shared->worker = std::thread([keep = shared] { keep->run(); });
    } catch (const std::system_error& e) {
        return Unexpected(std::string(e.what()));
    }
    return std::unique_ptr<CommandQueue>(new CommandQueue(std::move(shared)));
}

AppState& CommandQueue::state() const { return shared_->state; }

void CommandQueue::post(std::string payload, Reply reply) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closing) {
            shared_->calls.emplace_back(std::move(payload), std::move(reply));
            shared_->wake.notify_one();
            return;
        }
    }
    answer_closed(reply);
}

bool CommandQueue::close(std::chrono::milliseconds timeout) {
    std::deque<std::pair<std::string, Reply>> dropped;
    bool done = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->closing = true;
        dropped.swap(shared_->calls);
        shared_->wake.notify_all();
        done = shared_->ended.wait_for(lock, timeout, [&] { return shared_->worker_done; });
    }
    for (auto& call : dropped) answer_closed(call.second);
    if (done && shared_->worker.joinable()) shared_->worker.join();
    return done;
}

CommandQueue::~CommandQueue() {
    // Bounded only so the clock arithmetic cannot overflow; a body ends long before.
    if (!close(std::chrono::hours(24)) && shared_->worker.joinable()) shared_->worker.detach();
}

}  // namespace vtr::app
