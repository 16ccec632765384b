/*
 * Deals byte ranges into buckets greedily by running byte totals, and reorders lists of
 * directories and runs in place; the functions share no state.
 */
#include "ntfs_scan/work_split.h"

#include <algorithm>
#include <utility>

#include "ntfs/path_classes.h"
#include "util/saturating.h"

namespace vtr {

std::vector<std::vector<ByteRange>> alloc_work_buckets(size_t count) { return std::vector<std::vector<ByteRange>>(count); }

std::vector<std::vector<ByteRange>> split_work_least_loaded(std::vector<ByteRange> ranges, size_t bucket_count) {
    const size_t count = bucket_count == 0 ? 1 : bucket_count;
    auto buckets = alloc_work_buckets(count);
    std::vector<uint64_t> loads(count, 0);
    for (const ByteRange& range : ranges) {
        size_t least = 0;
        // With two buckets, lengths 5, 3 and 4 go to buckets 0, 1 and 1, for loads of 5 and 7.
        for (size_t i = 1; i < count; ++i)
            if (loads[i] < loads[least]) least = i;
        // The sum saturates, since a wrapped total would make the fullest bucket look emptiest and
        // draw further ranges.
        loads[least] = sat_add(loads[least], range.len);
        buckets[least].push_back(range);
    }
    return buckets;
}

void sort_directories_by_priority(std::vector<std::reference_wrapper<const MftRecord>>& directories,
                                  const DirectoryMap& map) {
    if (directories.size() < 2) return;
    // The key is a pure function of the record and the map: computing it once per
    // directory gives the order of comparing afresh.
    std::vector<std::pair<DirectoryPriority, std::reference_wrapper<const MftRecord>>> keyed;
    keyed.reserve(directories.size());
    for (const auto& directory : directories) keyed.emplace_back(directory_scan_priority(directory.get(), map), directory);
    // Only the priority is compared, so directories of equal priority stay in their incoming
    // order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Assigning a reference_wrapper rebinds it, so the records themselves are neither copied nor
    // moved.
    for (size_t i = 0; i < keyed.size(); ++i) directories[i] = keyed[i].second;
}

void sort_runs_by_vcn(std::vector<DataRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const DataRun& a, const DataRun& b) { return a.vcn < b.vcn; });
}

}  // namespace vtr
