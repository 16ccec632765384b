// Walks over long lists split into parts: how many parts a list makes, and that
// every part runs to its end exactly once on success, even when a thread is
// refused or a task fails (the parts it did not finish then run on the calling
// thread). The split is installed, so nothing depends on the processor count.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

#include "parallel/list_walk.h"
#include "parallel/tasks.h"

namespace vtr {
namespace {

TEST(ListWalk, PartCountFollowsTheSplit) {
    struct Case {
        size_t threads, min_part_items, items, parts;
    };
    const Case cases[] = {
        {4, 100, 0, 1},      {4, 100, 99, 1},  {4, 100, 199, 1}, {4, 100, 200, 2},
        {4, 100, 10000, 16}, {1, 1, 10000, 1}, {8, 1, 5, 5},     {8, 1, 50, 32},
        {0, 1, 50, 1},       {3, 0, 50, 12},
    };
    for (const Case& c : cases) {
        ScopedWalkSplit split(WalkSplit{c.threads, c.min_part_items});
        EXPECT_EQ(walk_part_count(c.items), c.parts) << c.threads << " " << c.min_part_items << " " << c.items;
    }
    // Costly items make a part from fewer of them, or from the split's own minimum
    // when a test installed a smaller one.
    const Case costly[] = {{4, 32768, 64, 8}, {4, 32768, 7, 1}, {4, 1, 7, 7}, {1, 32768, 64, 1}, {2, 32768, 1000, 8}};
    for (const Case& c : costly) {
        ScopedWalkSplit split(WalkSplit{c.threads, c.min_part_items});
        EXPECT_EQ(walk_part_count(c.items, 8), c.parts) << c.threads << " " << c.min_part_items << " " << c.items;
    }
    // Without a test's split a short list stays on the calling thread.
    EXPECT_EQ(walk_part_count(1000), 1u);
    EXPECT_GE(walk_split().threads, 1u);
}

TEST(ListWalk, EveryPartCompletesOnceWhateverHappensToItsThread) {
    struct Case {
        const char* name;
        std::set<size_t> refused, thrown;
    };
    const Case cases[] = {
        {"all on threads", {}, {}},
        {"one refused", {1}, {}},
        {"one fails before its body", {}, {2}},
        {"the caller's own fails", {}, {5}},
        {"every one refused or failing", {0, 2, 4}, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWalkSplit split(WalkSplit{6, 1});
        ScopedTaskSeam seam(TaskSeam{[&](size_t i) { return c.refused.count(i) != 0; },
                                     [&](size_t i) { return c.thrown.count(i) != 0; }});
        std::vector<std::atomic<int>> runs(20);
        run_walk_parts(20, [&](size_t part) { ++runs[part]; });
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

TEST(ListWalk, APartThatThrowsMidwayRunsAgainAndItsErrorReachesTheCaller) {
    ScopedWalkSplit split(WalkSplit{3, 1});
    std::vector<std::atomic<int>> runs(7);
    std::atomic<bool> thrown_once{false};
    run_walk_parts(7, [&](size_t part) {
        if (part == 2 && !thrown_once.exchange(true)) throw std::runtime_error("first try broke");
        ++runs[part];
    });
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // A part that fails on the calling thread too fails the walk, as on one thread.
    EXPECT_THROW(run_walk_parts(2, [](size_t part) {
                     if (part == 1) throw std::runtime_error("always broken");
                 }),
                 std::runtime_error);
    EXPECT_THROW(run_walk_parts(1, [](size_t) { throw std::runtime_error("one part"); }), std::runtime_error);
}

}  // namespace
}  // namespace vtr
