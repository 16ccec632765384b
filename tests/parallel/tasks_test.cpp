// The one thread helper and the channel runner built on it: every task runs exactly
// once whether it gets a thread or not, a throwing task costs only itself, and no
// run can hang on a task that never ran. Threads are refused and tasks made to throw
// through the helper's seam, never by exhausting the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "parallel/tasks.h"
#include "parallel/worker_runner.h"

namespace vtr {
namespace {

TaskSeam refusing(std::set<size_t> refused) {
    return TaskSeam{[refused](size_t i) { return refused.count(i) != 0; }, {}};
}

TaskSeam throwing(std::set<size_t> thrown) {
    return TaskSeam{{}, [thrown](size_t i) { return thrown.count(i) != 0; }};
}

TEST(RunTasks, EveryTaskRunsOnceWhetherItGetsAThreadOrNot) {
    struct Case {
        const char* name;
        TaskSeam seam;
        bool caller_takes_last;
        size_t inline_runs;
    };
    const Case cases[] = {
        {"all on threads", {}, false, 0},
        {"caller takes the last", {}, true, 0},
        {"one refused", refusing({1}), false, 1},
        {"every one refused", refusing({0, 1, 2, 3}), false, 4},
        {"refused beside the caller's own", refusing({0, 2}), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTaskSeam seam(c.seam);
        std::vector<std::atomic<int>> runs(4);
        std::vector<Task> tasks;
        for (size_t i = 0; i < 4; ++i) tasks.emplace_back([&runs, i] { ++runs[i]; });
        const TasksOutcome outcome = run_tasks(std::move(tasks), {}, TaskRunOptions{c.caller_takes_last});
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.inline_runs, c.inline_runs);
        EXPECT_EQ(outcome.troubled(), c.inline_runs > 0);
    }
}

TEST(RunTasks, AThrowingTaskIsReportedAndTheOthersKeepTheirResults) {
    std::vector<int> results(4, 0);
    std::vector<Task> tasks;
    for (size_t i = 0; i < 4; ++i)
        tasks.emplace_back([&results, i] {
            if (i == 1) throw std::runtime_error("share 1 broke");
            if (i == 3) throw 42;   // not even an exception object
            results[i] = static_cast<int>(i) + 10;
        });
    TasksOutcome outcome;
    {
        ScopedTaskSeam seam(throwing({2}));
        outcome = run_tasks(std::move(tasks));
    }
    EXPECT_EQ(results, (std::vector<int>{10, 0, 0, 0}));
    ASSERT_EQ(outcome.failures.size(), 3u);
    EXPECT_EQ(outcome.failures[0].task, 1u);
    EXPECT_EQ(outcome.failures[0].what, "share 1 broke");
    EXPECT_EQ(outcome.failures[1].task, 2u);
    EXPECT_EQ(outcome.failures[1].what, "task failure injected by a test");
    EXPECT_EQ(outcome.failures[2].what, "unknown exception");
    EXPECT_EQ(describe_task_trouble(outcome), "3 thread(s) failed (share 1 broke)");
    outcome.add(TasksOutcome{{}, 2});
    EXPECT_EQ(describe_task_trouble(outcome),
              "2 thread(s) could not be started, so their work ran on the scan's own thread; "
              "3 thread(s) failed (share 1 broke)");
}

TEST(RunTasks, TheCallersOwnWorkRunsAlongsideAndItsExceptionComesAfterTheJoins) {
    // The task waits for the caller's signal, so it is still running while the
    // caller's part throws: the throw must wait for it rather than leave it joinable.
    std::atomic<bool> released{false};
    std::atomic<bool> task_done{false};
    std::vector<Task> tasks;
    tasks.emplace_back([&] {
        released.wait(false);
        task_done = true;
    });
    EXPECT_THROW(run_tasks(std::move(tasks),
                           [&] {
                               released = true;
                               released.notify_all();
                               throw std::runtime_error("coordinator broke");
                           }),
                 std::runtime_error);
    EXPECT_TRUE(task_done.load());
}

TEST(RunTasks, EachTaskIsReleasedWhenItEndsEvenWhenItNeverRan) {
    // A task owning a shared handle drops it as it ends, so a coordinator waiting on
    // the handles' release cannot hang on a task that threw or ran inline.
    for (const TaskSeam& s : {refusing({0}), throwing({0}), TaskSeam{}}) {
        ScopedTaskSeam seam(s);
        auto handle = std::make_shared<int>(7);
        std::weak_ptr<int> watch = handle;
        std::vector<Task> tasks;
        tasks.emplace_back([owned = std::move(handle)] { (void)*owned; });
        bool released_before_alongside_ended = false;
        run_tasks(std::move(tasks), [&] {
            while (!watch.expired()) std::this_thread::yield();
            released_before_alongside_ended = true;
        });
        EXPECT_TRUE(released_before_alongside_ended);
    }
}

TEST(TaskThread, RefusedLeavesTheWorkToItsOwnerAndStartedRunsTheBody) {
    std::atomic<int> ran{0};
    {
        ScopedTaskSeam seam(refusing({0}));
        TaskThread refused([&] { ++ran; });
        EXPECT_FALSE(refused.started());
    }
    EXPECT_EQ(ran.load(), 0);
    TaskThread thread([&] {
        ++ran;
        throw std::runtime_error("stage broke");
    });
    EXPECT_TRUE(thread.started());
    thread.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(thread.failure(), "stage broke");
}

// The channel runner over the helper: a worker refused a thread carves on the calling
// thread, one that throws gives the panicked error, and every message still arrives.
TEST(ChannelWorkers, ARefusedThreadCarvesInlineAndAThrowingOneCostsOnlyItsResult) {
    ScopedTaskSeam seam(TaskSeam{[](size_t i) { return i == 1; }, {}});
    std::vector<WorkerBody<uint64_t>> bodies;
    for (uint64_t i = 0; i < 3; ++i)
        bodies.emplace_back([i](WorkerSender sender) -> Result<uint64_t> {
            RecoverableFile file;
            file.name = "w" + std::to_string(i);
            sender.send(WorkerBatch{{file}});
            sender.send(WorkerProgress{i, 10});
            if (i == 2) throw std::runtime_error("worker 2 broke");
            return i * 100;
        });
    std::vector<std::pair<uint64_t, uint64_t>> points;
    std::set<std::string> merged;
    const auto caller = std::this_thread::get_id();
    bool foreign = false;
    TasksOutcome tasks;
    auto results = run_channel_workers<uint64_t>(
        std::move(bodies), 30,
        [&](uint64_t done, uint64_t total) {
            foreign = foreign || std::this_thread::get_id() != caller;
            points.emplace_back(done, total);
        },
        [&](std::vector<RecoverableFile> files) {
            foreign = foreign || std::this_thread::get_id() != caller;
            for (const auto& f : files) merged.insert(f.name);
        },
        "test worker panicked", &tasks);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value(), 0u);
    EXPECT_EQ(results[1].value(), 100u);
    ASSERT_FALSE(results[2].has_value());
    EXPECT_EQ(fmt_recovery_error(results[2].error()), "Invalid NTFS structure: test worker panicked");
    EXPECT_EQ(merged, (std::set<std::string>{"w0", "w1", "w2"}));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.back(), std::make_pair(uint64_t{30}, uint64_t{30}));
    EXPECT_FALSE(foreign);
    EXPECT_EQ(tasks.inline_runs, 1u);
}

}  // namespace
}  // namespace vtr
