// Text made in parts on threads and consumed in part order: whatever the number of
// threads, the window, refused threads or a part that fails on its thread, every part
// reaches the consumer once, in order, with its own text; the parts in flight never
// exceed the window; a stop or an exception on the consuming thread ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/ordered_parts.h"
#include "parallel/tasks.h"

namespace vtr {
namespace {

std::string text_of(size_t part) { return "<" + std::to_string(part) + std::string(part % 5, '.') + ">"; }

struct Record {
    std::mutex mutex;
    std::vector<size_t> consumed;
    std::string joined;
    std::atomic<size_t> makes{0};
    std::atomic<size_t> done{0};       // parts consumed so far
    std::atomic<size_t> most_ahead{0}; // largest count of parts started but not consumed
};

void run_recorded(Record& r, OrderedParts plan, const std::function<void(size_t)>& before_make = {},
                  size_t stop_after = SIZE_MAX) {
    std::atomic<size_t> started{0};
    run_ordered_parts(
        plan,
        [&](size_t part, std::string& text) {
            EXPECT_TRUE(text.empty());
            if (before_make) before_make(part);
            ++r.makes;
            const size_t ahead = ++started - r.done.load();
            size_t seen = r.most_ahead.load();
            while (ahead > seen && !r.most_ahead.compare_exchange_weak(seen, ahead)) {
            }
            text += text_of(part);
        },
        [&](size_t part, std::string& text) {
            std::lock_guard lock(r.mutex);
            r.consumed.push_back(part);
            r.joined += text;
            ++r.done;
            return r.consumed.size() < stop_after;
        });
}

std::string expected_text(size_t parts) {
    std::string all;
    for (size_t p = 0; p < parts; ++p) all += text_of(p);
    return all;
}

TEST(OrderedParts, EveryPartReachesTheConsumerOnceAndInOrderForAnySplit) {
    for (size_t threads : {1, 2, 3, 4, 8})
        for (size_t window : {1, 2, 5})
            for (size_t parts : {0, 1, 2, 7, 40}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, window " + std::to_string(window) + ", " +
                             std::to_string(parts) + " parts");
                Record r;
                run_recorded(r, OrderedParts{parts, threads, window});
                std::vector<size_t> in_order(parts);
                for (size_t p = 0; p < parts; ++p) in_order[p] = p;
                EXPECT_EQ(r.consumed, in_order);
                EXPECT_EQ(r.joined, expected_text(parts));
                EXPECT_EQ(r.makes.load(), parts);
                EXPECT_LE(r.most_ahead.load(), std::max<size_t>(window, 1));
            }
}

TEST(OrderedParts, RefusedAndFailingThreadsChangeNothing) {
    struct Case {
        const char* name;
        std::set<size_t> refused, thrown;
    };
    const Case cases[] = {
        {"every thread refused", {0, 1, 2}, {}},
        {"one refused", {1}, {}},
        {"one fails before its body", {}, {0}},
        {"refused and failing", {0}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTaskSeam seam(TaskSeam{[&](size_t i) { return c.refused.count(i) != 0; },
                                     [&](size_t i) { return c.thrown.count(i) != 0; }});
        Record r;
        run_recorded(r, OrderedParts{25, 4, 3});
        EXPECT_EQ(r.consumed.size(), 25u);
        EXPECT_EQ(r.joined, expected_text(25));
    }
}

// A part whose making throws on another thread is made again by the consumer; the
// thread that failed takes no more parts, and the text is the same.
TEST(OrderedParts, APartThatFailsOnItsThreadIsMadeAgainByTheConsumer) {
    const std::thread::id caller = std::this_thread::get_id();
    for (size_t failing : {0, 3, 19}) {
        SCOPED_TRACE(failing);
        std::atomic<bool> failed{false};
        Record r;
        run_recorded(r, OrderedParts{20, 4, 4}, [&](size_t part) {
            if (part == failing && std::this_thread::get_id() != caller && !failed.exchange(true))
                throw std::runtime_error("making failed");
        });
        EXPECT_EQ(r.joined, expected_text(20));
        EXPECT_EQ(r.consumed.size(), 20u);
    }
}

TEST(OrderedParts, AConsumerThatSaysStopEndsTheRun) {
    for (size_t threads : {1, 4}) {
        Record r;
        run_recorded(r, OrderedParts{30, threads, 2}, {}, 5);
        EXPECT_EQ(r.consumed, (std::vector<size_t>{0, 1, 2, 3, 4}));
        // Parts in flight when it stopped are finished and dropped, never more.
        EXPECT_LE(r.makes.load(), 5u + 2u);
    }
}

TEST(OrderedParts, AnExceptionOnTheConsumingThreadReachesTheCaller) {
    for (size_t threads : {1, 3}) {
        size_t consumed = 0;
        EXPECT_THROW(run_ordered_parts(
                         OrderedParts{50, threads, 2}, [](size_t part, std::string& text) { text = text_of(part); },
                         [&](size_t part, std::string&) {
                             if (part == 6) throw std::runtime_error("write failed");
                             ++consumed;
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(consumed, 6u);
    }
}

}  // namespace
}  // namespace vtr
