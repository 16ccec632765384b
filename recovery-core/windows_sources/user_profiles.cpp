/*
 * Lists the entries of a volume's Users folder and opens one given folder beneath each, passing by
 * a profile where that folder cannot be opened.
 */
#include "windows_sources/user_profiles.h"

namespace vtr {

std::vector<std::string> list_profile_names(BeneathWalker& walker, size_t max_entries) {
    const std::string users[] = {"Users"};
    std::optional<OpenedBeneath> folder = walker.open_folder(users);
    if (!folder) return {};
    const std::optional<FolderListing> listing = FolderListing::read(folder->fd.get(), max_entries);
    if (!listing) return {};
    std::vector<std::string> names;
    for (const FolderEntry& entry : listing->entries()) names.push_back(entry.name);
    return names;
}

std::vector<ProfileFolder> open_profile_folders(BeneathWalker& walker, std::span<const std::string_view> below,
                                               size_t max_profiles) {
    std::vector<ProfileFolder> out;
    for (const std::string& profile : list_profile_names(walker, max_profiles)) {
        std::vector<std::string> names = {"Users", profile};
        names.insert(names.end(), below.begin(), below.end());
        std::optional<OpenedBeneath> folder = walker.open_folder(names);
        if (!folder) continue;
        // The descriptor's ownership moves to the result, and the path is built from the names the
        // walk returned, not from those asked for.
        out.push_back({std::move(folder->fd), join_volume_path(folder->names)});
    }
    return out;
}

}  // namespace vtr
