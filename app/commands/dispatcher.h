#pragma once
// The one entry of every command call: the page (or the command-line driver) hands
// over a command name and its JSON arguments; the dispatcher reads the arguments,
// runs the body to its end and answers the call.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.h"

namespace vtr::app {

// The answer of one call: on success the reply's compact JSON, on failure one JSON
// string holding the error text (a body's AppError or the shell's argument error).
struct CommandAnswer {
    bool ok = false;
    std::string json;
};

using AnswerChannel = std::function<void(CommandAnswer)>;

// Routes one call. Returns false, without answering, when no command has this exact
// name (the shell then answers with its own unknown-command error); otherwise the
// call is answered through `answer` before this returns.
bool invoke_dispatcher(AppState& state, std::string_view command, const nlohmann::ordered_json& args,
                       const AnswerChannel& answer);

// The shell's texts for the failures the dispatcher does not answer itself.
std::string unknown_command_error(std::string_view command);
std::string invalid_payload_error(std::string_view command, std::string_view complaint);

}  // namespace vtr::app
