#pragma once
// A native dialog outlives the page that opened it: when the page's process ends,
// the dialog stays open over the window and its answer would go to a page that is
// gone. The hand-over keeps such answers for the page loaded since: an answer with a
// purpose the page named (the recovery's folder) is handed to it to act on, and a
// choice made in any other dialog is handed over to be announced as dropped. The new
// page asks with `page_dialog_answer`; the call waits while a dialog of an earlier
// page is still open. Window's thread only; no GTK, so it is tested without a display.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vtr::shell {

class DialogHandOver {
public:
    using Answer = std::function<void(std::string envelope)>;

    // A dialog opens for the page of `generation`; the ticket names it when it answers.
    uint64_t opened(uint64_t generation);

    // The dialog of `ticket`, opened for the page of `generation`, answered
    // `envelope`; `current` is the generation of the page shown now. True when the
    // answer is for the page shown now (the caller hands it over as usual); false
    // when that page is gone (the answer is kept here when it matters).
    bool answered(uint64_t ticket, uint64_t generation, uint64_t current, const std::string& title,
                  const std::optional<std::string>& purpose, const std::string& envelope);

    // The page of `generation` asks for what an earlier page's dialog answered:
    // {"title","purpose","answer","error"}, or null once nothing is kept and no
    // dialog of an earlier page is open. Answered at once, or when such a dialog answers.
    void ask(uint64_t generation, Answer answer);

    // Dialogs of pages before `generation` still open, plus answers kept.
    size_t outstanding(uint64_t generation) const;

    // The window goes: every waiting call is answered null.
    void answer_waiting_calls();

private:
    struct Waiting {
        uint64_t generation;
        Answer answer;
    };
    void settle(uint64_t current);

    uint64_t next_ticket_ = 1;
    std::set<std::pair<uint64_t, uint64_t>> open_;  // (generation, ticket)
    std::deque<std::string> kept_;                  // value envelopes for page_dialog_answer
    std::vector<Waiting> waiting_;
};

}  // namespace vtr::shell
