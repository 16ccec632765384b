#pragma once
// The one way the engine starts threads. A pass hands over its tasks; each runs on a
// thread of its own, anything a task throws is caught and reported instead of ending
// the program, every thread is joined before the call returns on every path, and a
// task the system refuses a thread for runs on the calling thread instead. Nothing is
// lost when threads are scarce: only the parallelism.
//
// Threads may share one VolumeReader: positioned reads are safe from several threads
// (disk/volume_reader.h).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtr {

using Task = std::function<void()>;

struct TaskFailure {
    size_t task = 0;
    std::string what;   // the exception's text
};

struct TasksOutcome {
    std::vector<TaskFailure> failures;   // tasks that ended by an exception, in task order
    size_t inline_runs = 0;              // tasks run on the calling thread for want of a thread
    bool ok() const { return failures.empty(); }
    bool troubled() const { return !failures.empty() || inline_runs > 0; }
    // Adds another run's troubles to this one (a pass that runs tasks many times).
    void add(TasksOutcome other);
};

struct TaskRunOptions {
    // The calling thread runs the last task itself once the others are started,
    // sparing one thread start (it is caught and reported like any task).
    bool caller_takes_last = false;
};

// Runs every task exactly once, then `alongside` on the calling thread while the
// threads work (a coordinator that consumes what the tasks produce). Tasks refused a
// thread run on the calling thread after the others are started and before
// `alongside`, so a task must never wait for something `alongside` does. An
// exception from `alongside` is the caller's own: it is passed on
// once every thread is joined. Each task's function object is destroyed when that
// task ends, on the thread that ran it, so a task may own what must be released as
// soon as it is done (a channel sender).
TasksOutcome run_tasks(std::vector<Task> tasks, const std::function<void()>& alongside = {},
                       TaskRunOptions options = {});

// One long-lived task (a pipeline stage beside its owner), joined by the destructor.
// When no thread can be had, started() is false and the body never runs: the owner
// then does the work itself. An exception inside the body ends the thread and is
// kept for failure().
class TaskThread {
public:
    explicit TaskThread(Task body);
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    bool started() const;
    // Waits for the body to end; later calls return at once.
    void join();
    // The exception's text when the body threw; empty otherwise. Read after join().
    const std::string& failure() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What tests make of thread starts, for every run_tasks (and, for refusals, every
// TaskThread) of the process while installed. Both are asked with the task's index
// within its run (0 for a TaskThread) and may be called from any thread.
struct TaskSeam {
    std::function<bool(size_t task)> refuse_thread;   // true: as if the system refused the thread
    std::function<bool(size_t task)> throw_in_task;   // true: the task throws before its body runs
};

// Installs a seam for its lifetime (one at a time); tests only.
class ScopedTaskSeam {
public:
    explicit ScopedTaskSeam(TaskSeam seam);
    ~ScopedTaskSeam();
    ScopedTaskSeam(const ScopedTaskSeam&) = delete;
    ScopedTaskSeam& operator=(const ScopedTaskSeam&) = delete;
};

// The body of a pass's warning: "N thread(s) could not be started, so their work ran
// on the scan's own thread" and "N thread(s) failed (WHAT of the first)", joined by
// "; "; empty when the run went as planned.
std::string describe_task_trouble(const TasksOutcome& outcome);

}  // namespace vtr
