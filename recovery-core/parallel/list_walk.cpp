#include "parallel/list_walk.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "parallel/tasks.h"

namespace vtr {
namespace {

constexpr size_t MAX_WALK_THREADS = 4;
constexpr size_t MIN_PART_ITEMS = 32768;

std::mutex split_mutex;
std::optional<WalkSplit> installed_split;

}  // namespace

WalkSplit walk_split() {
    {
        std::lock_guard lock(split_mutex);
        if (installed_split) return *installed_split;
    }
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return WalkSplit{std::min(processors, MAX_WALK_THREADS), MIN_PART_ITEMS};
}

size_t walk_part_count(size_t items) {
    const WalkSplit split = walk_split();
    const size_t by_size = items / std::max<size_t>(1, split.min_part_items);
    return std::clamp<size_t>(by_size, 1, std::max<size_t>(1, split.threads));
}

void run_walk_parts(size_t parts, const std::function<void(size_t part)>& part) {
    if (parts == 0) return;
    if (parts == 1) {
        part(0);
        return;
    }
    std::vector<Task> tasks;
    tasks.reserve(parts);
    for (size_t i = 0; i < parts; ++i) tasks.emplace_back([&part, i] { part(i); });
    const TasksOutcome outcome = run_tasks(std::move(tasks), {}, TaskRunOptions{.caller_takes_last = true});
    for (const TaskFailure& failure : outcome.failures) part(failure.task);
}

ScopedWalkSplit::ScopedWalkSplit(WalkSplit split) {
    std::lock_guard lock(split_mutex);
    installed_split = split;
}

ScopedWalkSplit::~ScopedWalkSplit() {
    std::lock_guard lock(split_mutex);
    installed_split.reset();
}

}  // namespace vtr
