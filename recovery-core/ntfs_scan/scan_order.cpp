#include "ntfs_scan/scan_order.h"

#include <algorithm>
#include <utility>

#include "ntfs/path_classes.h"

namespace vtr {

void sort_directories_by_priority(std::vector<std::reference_wrapper<const MftRecord>>& directories,
                                  const DirectoryMap& map) {
    if (directories.size() < 2) return;
    // The key is a pure function of the record and the map: computing it once per
    // directory gives the order of comparing afresh.
    std::vector<std::pair<DirectoryPriority, std::reference_wrapper<const MftRecord>>> keyed;
    keyed.reserve(directories.size());
    for (const auto& directory : directories) keyed.emplace_back(directory_scan_priority(directory.get(), map), directory);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) directories[i] = keyed[i].second;
}

void sort_runs_by_vcn(std::vector<DataRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const DataRun& a, const DataRun& b) { return a.vcn < b.vcn; });
}

}  // namespace vtr
