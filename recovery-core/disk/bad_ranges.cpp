#include "disk/bad_ranges.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "util/saturating.h"

namespace vtr {
namespace {

// The most ranges kept per source: failures past them are not remembered, so a disk
// with more scattered failures has the rest of them asked of it again.
constexpr size_t MAX_KEPT_RANGES = 1 << 18;

using SourceKey = std::tuple<bool, uint64_t, uint64_t>;  // block device?, device, inode

std::mutex registry_mutex;
std::map<SourceKey, std::weak_ptr<BadRangeMemory>>& registry() {
    static std::map<SourceKey, std::weak_ptr<BadRangeMemory>> sources;
    return sources;
}

// True when a range of `ranges` (start -> end, disjoint) overlaps [start, end).
bool overlaps_any(const std::map<uint64_t, uint64_t>& ranges, uint64_t start, uint64_t end) {
    const auto after = ranges.upper_bound(start);
    if (after != ranges.end() && after->first < end) return true;
    return after != ranges.begin() && std::prev(after)->second > start;
}

}  // namespace

bool BadRangeMemory::refuses(uint64_t start, uint64_t length) {
    if (length == 0) return false;
    const uint64_t end = sat_add(start, length);
    std::lock_guard lock(mutex_);
    if (overlaps_any(stretches_, start, end)) {
        ++skipped_;
        return true;
    }
    // Of the ranges starting at or after `start`, the first ends earliest.
    const auto it = failed_.lower_bound(start);
    if (it == failed_.end() || it->second > end) return false;
    ++skipped_;
    return true;
}

void BadRangeMemory::note_failure(uint64_t start, uint64_t length) {
    if (length == 0) return;
    const uint64_t end = sat_add(start, length);
    std::lock_guard lock(mutex_);
    if (overlaps_any(stretches_, start, end)) return;
    auto it = failed_.lower_bound(start);
    // A kept range inside this one already says as much.
    if (it != failed_.end() && it->second <= end) return;
    // Kept ranges holding this one say less: they start at or before it and end at
    // or after it, a run just before `it` (and `it` itself when it starts here).
    if (it != failed_.end() && it->first == start) it = failed_.erase(it);
    while (it != failed_.begin()) {
        const auto before = std::prev(it);
        if (before->second < end) break;
        it = failed_.erase(before);
    }
    if (failed_.size() >= MAX_KEPT_RANGES) return;
    failed_.emplace_hint(it, start, end);
}

void BadRangeMemory::note_unreadable_stretch(uint64_t start, uint64_t length) {
    if (length == 0) return;
    uint64_t end = sat_add(start, length);
    std::lock_guard lock(mutex_);
    // Stretches that overlap or touch this one join it.
    auto it = stretches_.upper_bound(start);
    if (it != stretches_.begin() && std::prev(it)->second >= start) --it;
    while (it != stretches_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = stretches_.erase(it);
    }
    if (stretches_.size() >= MAX_KEPT_RANGES) return;
    stretches_.emplace_hint(it, start, end);
    // A failed request touching the stretch is refused by the stretch already. Ends
    // rise with starts, so those requests lie together.
    auto failed = failed_.lower_bound(start);
    while (failed != failed_.begin() && std::prev(failed)->second > start) --failed;
    while (failed != failed_.end() && failed->first < end) failed = failed_.erase(failed);
}

BadRangeMemory::Counts BadRangeMemory::counts() const {
    std::lock_guard lock(mutex_);
    return Counts{failed_.size() + stretches_.size(), skipped_};
}

std::shared_ptr<BadRangeMemory> bad_range_memory_for(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::make_shared<BadRangeMemory>();
    const bool block = S_ISBLK(st.st_mode);
    const SourceKey key{block, block ? st.st_rdev : st.st_dev, block ? 0 : st.st_ino};
    std::lock_guard lock(registry_mutex);
    auto& sources = registry();
    // Sources no reader holds any more are forgotten as others open.
    for (auto it = sources.begin(); it != sources.end();) it = it->second.expired() ? sources.erase(it) : std::next(it);
    if (auto kept = sources[key].lock()) return kept;
    auto made = std::make_shared<BadRangeMemory>();
    sources[key] = made;
    return made;
}

}  // namespace vtr
