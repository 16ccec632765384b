#include "parallel/list_walk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "parallel/tasks.h"

namespace vtr {
namespace {

constexpr size_t MAX_WALK_THREADS = 4;
constexpr size_t MIN_PART_ITEMS = 32768;
constexpr size_t PARTS_PER_THREAD = 4;

std::mutex split_mutex;
std::optional<WalkSplit> installed_split;

}  // namespace

WalkSplit walk_split() {
    {
        std::lock_guard lock(split_mutex);
        if (installed_split) return *installed_split;
    }
    // Asked once: the library reads a /sys file on every call, and the MFT pass asks
    // for every batch it merges.
    static const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return WalkSplit{std::min(processors, MAX_WALK_THREADS), MIN_PART_ITEMS};
}

size_t walk_part_count(size_t items) {
    const WalkSplit split = walk_split();
    if (split.threads <= 1) return 1;
    const size_t by_size = items / std::max<size_t>(1, split.min_part_items);
    return std::clamp<size_t>(by_size, 1, split.threads * PARTS_PER_THREAD);
}

void run_walk_parts(size_t parts, const std::function<void(size_t part)>& part) {
    if (parts == 0) return;
    const size_t threads = std::min(parts, walk_split().threads);
    if (threads <= 1) {
        for (size_t p = 0; p < parts; ++p) part(p);
        return;
    }
    std::atomic<size_t> next{0};
    // Each part's flag is written by the thread that ran it; the joins order those
    // writes before the reads below.
    std::vector<uint8_t> done(parts, 0);
    std::vector<Task> tasks;
    tasks.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
        tasks.emplace_back([&] {
            for (size_t p = next++; p < parts; p = next++) {
                part(p);
                done[p] = 1;
            }
        });
    run_tasks(std::move(tasks), {}, TaskRunOptions{.caller_takes_last = true});
    for (size_t p = 0; p < parts; ++p)
        if (!done[p]) part(p);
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
