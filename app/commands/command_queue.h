#pragma once
// The serial command queue: the page's calls, each one JSON text {cmd, args}, run one
// at a time in arrival order on one worker thread through invoke_dispatcher, so a
// long body (a recovery, an export, a partition sweep) never holds the window's
// thread. Each call is answered exactly once with one JSON envelope text:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "commands/dispatcher.h"
#include "util/expected.h"

namespace vtr::app {

// Runs one call on the calling thread and gives its envelope: a payload that is not
// a JSON object with a text `cmd` (and an object or absent `args`) is refused with
// invalid_payload_error's text, a name the dispatcher does not know with
// unknown_command_error's.
std::string run_command_payload(AppState& state, std::string_view payload);

std::string envelope_of(const CommandAnswer& answer);
std::string error_envelope(std::string_view text);

class CommandQueue {
public:
    // Called once per call, on the worker thread, with the envelope text.
    using Reply = std::function<void(std::string envelope)>;

    // Starts the worker; fails with the system's text when no thread can be made.
    static Expected<std::unique_ptr<CommandQueue>, std::string> start(AppState& state);

    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // The state every call works on.
    AppState& state() const;

    // Queues one call. After close() the call is answered at once with an error.
    void post(std::string payload, Reply reply);

    // Takes no more calls, answers every call not yet started with an error, and
    // waits up to `timeout` for the running body. True when the worker has ended;
    // false when a body is still running (the caller then leaves the process without
    // destructors, as the worker may still use the state).
    bool close(std::chrono::milliseconds timeout);

    struct Shared;

private:
    explicit CommandQueue(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace vtr::app
