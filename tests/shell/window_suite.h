#pragma once
// The window tests' common ground: a window of the program's own for each test, on
// the suite's private display, and a way to keep the command thread busy.
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "commands/command_queue.h"
#include "core/app_state.h"
#include "shell/shell_window.h"
#include "shell/window_harness.h"

namespace vtr::test {

// The program's window on the suite's display, made as main() makes it (the real
// command queue and dispatcher behind it) and shown, its page loaded; each test gets
// a window of its own. The page is read through WebKit.
class WindowSuite : public DisplaySuite {
public:
    void SetUp() override;
    void TearDown() override;

    std::string js(const std::string& body);
    // Waits until the page's expression `condition` is true.
    bool wait_until(const std::string& condition);
    // Waits until the status line's text matches `pattern` (a JavaScript regex).
    bool wait_status(const std::string& pattern);

    app::AppState state;
    std::unique_ptr<app::CommandQueue> queue;
    shell::ShellWindow window;
    int loads_finished = 0;  // page loads the view has finished
};

// Holds the command queue's worker inside a call of the test's own until released,
// so the calls made meanwhile wait behind it. Made once the worker is held (the
// loop is pumped meanwhile); released at the latest when it goes.
class WorkerHold {
public:
    explicit WorkerHold(app::CommandQueue& queue);
    ~WorkerHold() { release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;
    bool held() const { return held_->load(); }
    void release();

private:
    std::promise<void> unblock_;
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
    bool released_ = false;
};

}  // namespace vtr::test
