#pragma once
// The Windows profiles of a mounted volume: the entries of its \Users folder, the
// place of each user's Recent shortcuts and Explorer thumbnail caches.
#include <cstddef>
#include <string>
#include <vector>

#include "windows_sources/beneath_walk.h"
#include "windows_sources/copy_source_limits.h"

namespace vtr {

// The names of the entries of \Users (folder case as stored), at most
// `max_entries` (a volume with more is hostile: the rest are left), in listing
// order; empty when there is no such folder.
std::vector<std::string> list_profile_names(BeneathWalker& walker, size_t max_entries = MAX_PROFILE_ENTRIES);

// Opens the folder `below` (names under the profile) of each profile that has it,
// as a real folder of the volume; the volume path ("\Users\bob\...") comes with it.
struct ProfileFolder {
    UniqueFd fd;
    std::string volume_path;
};
std::vector<ProfileFolder> open_profile_folders(BeneathWalker& walker, std::span<const std::string_view> below,
                                               size_t max_profiles = MAX_PROFILE_ENTRIES);

}  // namespace vtr
