#include "shell/dialog_hand_over.h"

#include <nlohmann/json.hpp>

namespace vtr::shell {

namespace {

using nlohmann::ordered_json;

constexpr const char* NOTHING = "{\"ok\":true,\"value\":null}";

std::string value_envelope(const ordered_json& value) {
    return "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "}";
}

}  // namespace

uint64_t DialogHandOver::opened(uint64_t generation) {
    const uint64_t ticket = next_ticket_++;
    open_.emplace(generation, ticket);
    return ticket;
}

bool DialogHandOver::answered(uint64_t ticket, uint64_t generation, uint64_t current, const std::string& title,
                              const std::optional<std::string>& purpose, const std::string& envelope) {
    open_.erase({generation, ticket});
    if (generation == current) return true;
    const auto reply = ordered_json::parse(envelope, nullptr, false);
    const bool ok = reply.is_object() && reply.value("ok", false);
    const ordered_json value = ok && reply.contains("value") ? reply["value"] : ordered_json(nullptr);
    // A dialog closed without a choice lost nothing, unless the page named what it
    // waits for: the recovery's pending files are then told they were not recovered.
    const bool chosen = value.is_string() || (value.is_boolean() && value.get<bool>()) || !ok;
    if (purpose || chosen) {
        kept_.push_back(value_envelope({{"title", title},
                                        {"purpose", purpose ? ordered_json(*purpose) : ordered_json(nullptr)},
                                        {"answer", value},
                                        {"error", ok ? ordered_json(nullptr) : reply.value("error", ordered_json(""))}}));
    }
    settle(current);
    return false;
}

void DialogHandOver::ask(uint64_t generation, Answer answer) {
    waiting_.push_back({generation, std::move(answer)});
    settle(generation);
}

size_t DialogHandOver::outstanding(uint64_t generation) const {
    size_t older = 0;
    for (const auto& [gen, ticket] : open_)
        if (gen < generation) ++older;
    return older + kept_.size();
}

void DialogHandOver::answer_waiting_calls() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) w.answer(NOTHING);
}

// Hands kept answers to the shown page's waiting calls, and null to a waiting call
// of a page that is gone (it keeps nothing from it) or once nothing is left to wait for.
void DialogHandOver::settle(uint64_t current) {
    std::vector<Waiting> still;
    for (auto& w : waiting_) {
        if (w.generation != current) {
            w.answer(NOTHING);
        } else if (!kept_.empty()) {
            std::string envelope = std::move(kept_.front());
            kept_.pop_front();
            w.answer(std::move(envelope));
        } else if (outstanding(current) == 0) {
            w.answer(NOTHING);
        } else {
            still.push_back(std::move(w));
        }
    }
    waiting_ = std::move(still);
}

}  // namespace vtr::shell
