#include "parallel/tasks.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vtr {
namespace {

std::mutex seam_mutex;
std::shared_ptr<const TaskSeam> installed_seam;

std::shared_ptr<const TaskSeam> current_seam() {
    std::lock_guard lock(seam_mutex);
    return installed_seam;
}

// Runs the task and destroys it, on the calling thread; what it throws becomes the
// failure text.
void run_caught(Task& task, const std::shared_ptr<const TaskSeam>& seam, size_t index,
                std::optional<std::string>& failure) {
    try {
        if (seam && seam->throw_in_task && seam->throw_in_task(index))
            throw std::runtime_error("task failure injected by a test");
        task();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    task = nullptr;
}

// Starts `body` on a new thread unless the seam or the system refuses one.
bool try_start(std::vector<std::thread>& threads, const std::shared_ptr<const TaskSeam>& seam, size_t index,
               std::function<void()> body) {
    if (seam && seam->refuse_thread && seam->refuse_thread(index)) return false;
    try {
        threads.emplace_back(std::move(body));
        return true;
    } catch (const std::exception&) {
        // std::system_error when the system has no thread to give, bad_alloc without
        // memory for its state: either way the task runs on the caller's thread.
        return false;
    }
}

// Joins every started thread however the run is left, so no std::thread is ever
// destroyed while joinable.
class Joiner {
public:
    explicit Joiner(std::vector<std::thread>& threads) : threads_(threads) {}
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;
    ~Joiner() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::vector<std::thread>& threads_;
};

}  // namespace

TasksOutcome run_tasks(std::vector<Task> tasks, const std::function<void()>& alongside, TaskRunOptions options) {
    const std::shared_ptr<const TaskSeam> seam = current_seam();
    const size_t count = tasks.size();
    // Each task writes only its own slot; the joins order those writes before the reads.
    std::vector<std::optional<std::string>> failures(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    TasksOutcome outcome;
    {
        Joiner joiner(threads);
        const size_t threaded = options.caller_takes_last && count > 0 ? count - 1 : count;
        std::vector<size_t> on_caller;
        for (size_t i = 0; i < threaded; ++i) {
            // The task moves onto its thread only once that thread runs, so a refused
            // start leaves it in place for the calling thread.
            auto body = [&tasks, &failures, &seam, i] {
                Task task = std::exchange(tasks[i], nullptr);
                run_caught(task, seam, i, failures[i]);
            };
            if (!try_start(threads, seam, i, body)) {
                on_caller.push_back(i);
                ++outcome.inline_runs;
            }
        }
        if (threaded < count) on_caller.push_back(count - 1);
        for (size_t i : on_caller) run_caught(tasks[i], seam, i, failures[i]);
        if (alongside) alongside();
    }
    for (size_t i = 0; i < count; ++i)
        if (failures[i]) outcome.failures.push_back(TaskFailure{i, std::move(*failures[i])});
    return outcome;
}

struct TaskThread::State {
    Task body;
    std::thread thread;
    std::optional<std::string> failure;
    std::string failure_text;
    bool started = false;
};

TaskThread::TaskThread(Task body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    const std::shared_ptr<const TaskSeam> seam = current_seam();
    std::vector<std::thread> started;
    State* state = state_.get();
    // A pipeline stage's owner waits on the stage's progress, so only a refused start
    // is simulated here, never a failure inside the body.
    if (try_start(started, seam, 0, [state] { run_caught(state->body, nullptr, 0, state->failure); }))
    {
        state_->thread = std::move(started.front());
        state_->started = true;
    }
}

TaskThread::~TaskThread() { join(); }

bool TaskThread::started() const { return state_->started; }

void TaskThread::join() {
    if (!state_->thread.joinable()) return;
    state_->thread.join();
    if (state_->failure) state_->failure_text = *state_->failure;
}

const std::string& TaskThread::failure() const { return state_->failure_text; }

ScopedTaskSeam::ScopedTaskSeam(TaskSeam seam) {
    std::lock_guard lock(seam_mutex);
    installed_seam = std::make_shared<const TaskSeam>(std::move(seam));
}

ScopedTaskSeam::~ScopedTaskSeam() {
    std::lock_guard lock(seam_mutex);
    installed_seam.reset();
}

void TasksOutcome::add(TasksOutcome other) {
    inline_runs += other.inline_runs;
    for (TaskFailure& failure : other.failures) failures.push_back(std::move(failure));
}

std::string describe_task_trouble(const TasksOutcome& outcome) {
    std::string text;
    if (outcome.inline_runs > 0)
        text = std::to_string(outcome.inline_runs) +
               " thread(s) could not be started, so their work ran on the scan's own thread";
    if (!outcome.failures.empty()) {
        if (!text.empty()) text += "; ";
        text += std::to_string(outcome.failures.size()) + " thread(s) failed (" + outcome.failures.front().what + ")";
    }
    return text;
}

}  // namespace vtr
