#pragma once
// The Windows profiles of a mounted volume: the entries of its \Users folder, the
// place of each user's Recent shortcuts and Explorer thumbnail caches.
#include <cstddef>
#include <string>
#include <vector>

#include "windows_sources/beneath_walk.h"

namespace vtr {

// A volume with more entries than this under \Users is hostile: the rest are left.
constexpr size_t MAX_PROFILE_ENTRIES = 10'000;

// The names of the entries of \Users (folder case as stored), at most
// MAX_PROFILE_ENTRIES, in listing order; empty when there is no such folder.
std::vector<std::string> list_profile_names(BeneathWalker& walker);

// Opens the folder `below` (names under the profile) of each profile that has it,
// as a real folder of the volume; the volume path ("\Users\bob\...") comes with it.
struct ProfileFolder {
    UniqueFd fd;
    std::string volume_path;
};
std::vector<ProfileFolder> open_profile_folders(BeneathWalker& walker, std::span<const std::string_view> below);

}  // namespace vtr
