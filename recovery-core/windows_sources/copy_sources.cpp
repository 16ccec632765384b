#include "windows_sources/copy_sources.h"

#include "refine/noise_filter.h"
#include "util/text.h"
#include "windows_sources/history_copies.h"
#include "windows_sources/snapshot_copies.h"
#include "windows_sources/thumbnail_cache.h"
#include "windows_sources/volume_root.h"

namespace vtr {
namespace {

// Each source's list is filtered before it is counted, so the summary counts what
// the report will hold: the final ordering filters again and would drop, after the
// count, what the filter drops here.
size_t append_kept(std::vector<RecoverableFile> found, std::vector<RecoverableFile>& results) {
    retain_kept_results(found);
    results.insert(results.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return found.size();
}

}  // namespace

void collect_system_copy_sources(const VolumeInfo& volume,
                                 const std::function<std::vector<RecoverableFile>&()>& list,
                                 std::vector<std::string>& warnings, const CancelFlag& cancel,
                                 const CopySourceLimits& limits) {
    // Only a volume mounted here, reached by its own root mount; none: no copies,
    // no warning.
    const auto root = open_volume_root(volume);
    if (!root) return;
    std::vector<RecoverableFile>& results = list();
    size_t count = 0;
    if (eq_ignore_ascii_case(volume.fs_type, "ntfs"))
        count += append_kept(find_shadow_copy_versions(volume, results, cancel, SystemRoots{}, limits), results);
    BeneathWalker walker(*root);
    if (!is_cancelled(cancel)) count += append_kept(find_historical_copies(walker, results, cancel, limits), results);
    if (!is_cancelled(cancel)) count += append_kept(extract_thumbnail_cache(walker, cancel, limits), results);
    if (count > 0)
        warnings.push_back("Added " + std::to_string(count) +
                           " candidate(s) from system copy sources (shadow copies/Windows.old/File History/thumbnail cache)");
}

void collect_system_copy_sources(const VolumeInfo& volume, std::vector<RecoverableFile>& results,
                                 std::vector<std::string>& warnings, const CancelFlag& cancel,
                                 const CopySourceLimits& limits) {
    collect_system_copy_sources(
        volume, [&results]() -> std::vector<RecoverableFile>& { return results; }, warnings, cancel, limits);
}

}  // namespace vtr
