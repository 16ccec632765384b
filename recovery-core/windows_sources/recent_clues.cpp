/*
 * Turns shortcuts in the profiles' Recent folders into deletion clues when their target is no
 * longer on the volume. The volume must open both ways: its mounted root serves the folder walk
 * and the target check, and its first bytes give the serial that ties a shortcut to this volume.
 * One walker serves the folder search and the clue building. The resulting candidates carry a path
 * and the shortcut's own times, but no content.
 */
#include "windows_sources/recent_clues.h"

#include <string_view>

#include "disk/volume_reader.h"
#include "refine/unique_ids.h"
#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/file_times.h"
#include "windows_sources/shortcut_file.h"
#include "windows_sources/volume_root.h"
#include "windows_sources/volume_serial.h"

namespace vtr {

namespace {

constexpr std::string_view RECENT_BELOW_PROFILE[] = {"AppData", "Roaming", "Microsoft", "Windows", "Recent"};
constexpr const char* MISSING_TARGET_NOTE =
    "Recent shortcut points to this path, but the target file does not currently exist: ";
constexpr const char* CLUE_NOTE =
    "This is a deletion clue without file content; use residual MFT or signature scan to recover content";

// "x.lnk" in any letter case; ".lnk" alone and "x.lnk2" are not shortcuts.
bool is_shortcut_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && eq_ignore_ascii_case(name.substr(dot + 1), "lnk");
}

// The target's final name: trailing separators and "." names ignored.
std::string_view final_name(std::string_view path) {
    // Each pass strips separators, then drops one trailing "." name and tries again. "C:\a\.\"
    // becomes "C:\a\.", then "C:\a\", and yields "a". A path made of separators and "." names
    // alone ends empty.
    while (!path.empty()) {
        while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
        const size_t sep = path.find_last_of("\\/");
        const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
        if (last != ".") return last;
        path.remove_suffix(1);
    }
    return path;
}

std::optional<std::string> extension_of_clue(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A leading dot starts a name, not an extension, so ".profile" has none. ".." needs its own
    // test because its last dot is at index 1.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

RecoverableFile clue_for(const std::string& target, const std::string& shortcut_path, const FileTimes& times) {
    RecoverableFile clue;
    // The id depends on the target alone, so two shortcuts to the same path get equal ids here;
    // the caller makes them unique once the list is complete.
    clue.id = "recent-" + hex_lower(fnv1a64(target), 16);
    const std::string_view name = final_name(target);
    // The whole target stands in when no usable last name is left, so the clue's name is not blank
    // for a path of separators.
    clue.name = name.empty() || name == ".." ? target : std::string(name);
    clue.path = target;
    clue.extension = extension_of_clue(final_name(target));
    clue.size = 0;
    clue.state = FileState::Deleted;
    clue.quality = RecoveryQuality::Unsupported;
    clue.source = DiscoverySource::RecentShortcut;
    // These are the times of the shortcut file, not of the missing target, whose own times are not
    // read here.
    clue.created_ms = clue_time_ms(times.created_ms);
    clue.modified_ms = clue_time_ms(times.modified_ms);
    clue.notes = {MISSING_TARGET_NOTE + shortcut_path, CLUE_NOTE};
    return clue;
}

// The serial the volume's shortcuts carry, from its boot sector.
std::optional<uint32_t> read_volume_serial(const VolumeInfo& volume) {
    Result<VolumeReader> reader = open_volume_reader(volume);
    if (!reader) return std::nullopt;
    const Result<Bytes> sector = read_volume_bytes(*reader, 0, VOLUME_SERIAL_SECTOR_BYTES);
    if (!sector) return std::nullopt;
    return volume_serial_low32(*sector, volume.fs_type);
}

}  // namespace

std::vector<ProfileFolder> find_recent_folders(BeneathWalker& walker, const CopySourceLimits& limits) {
    return open_profile_folders(walker, RECENT_BELOW_PROFILE, limits.profile_entries);
}

std::vector<RecoverableFile> recent_clues_from_folders(BeneathWalker& walker, std::span<const ProfileFolder> folders,
                                                       uint32_t volume_serial, const CancelFlag& cancel,
                                                       const CopySourceLimits& limits) {
    std::vector<RecoverableFile> clues;
    size_t shortcuts_read = 0;
    for (const ProfileFolder& folder : folders) {
        const std::optional<FolderListing> listing = FolderListing::read(folder.fd.get());
        if (!listing) continue;
        for (const FolderEntry& entry : listing->entries()) {
            // Tested before each entry, with one shortcut count running across all folders. This
            // early exit must also make the ids unique, as the normal end does.
            if (cancel.is_set() || shortcuts_read >= limits.shortcuts) {
                make_ids_unique(clues);
                return clues;
            }
            if (!is_shortcut_name(entry.name)) continue;
            // Counted before opening, so shortcuts that fail to open or parse also use up the
            // limit and a folder full of them cannot prolong the loop.
            ++shortcuts_read;
            const std::optional<UniqueFd> file = walker.open_child_file(folder.fd.get(), entry.name);
            if (!file) continue;
            const std::optional<Bytes> bytes = read_file_head_bounded(file->get(), RECENT_MAX_SHORTCUT_BYTES);
            const std::optional<FileTimes> times = read_file_times(file->get());
            if (!bytes || !times) continue;
            const std::optional<ShortcutLinkInfo> info = read_shortcut_link_info(*bytes);
            // Drive letters can differ between systems, so the serial decides whether the target
            // belongs to this volume; a shortcut to another drive is dropped here.
            if (!info || !info->target || info->drive_serial != volume_serial) continue;
            // The target's names beneath the root, its drive letter dropped; a target
            // that climbs out with ".." is no clue.
            const std::optional<std::vector<std::string>> names = split_volume_path(std::string_view(*info->target).substr(2));
            // "C:\Users\bob\a.txt" gives the names Users, bob and a.txt. A bare "C:\" gives an
            // empty list and is skipped, since the root itself cannot be a deleted file.
            if (!names || names->empty() || walker.exists_beneath(*names)) continue;
            // The raw entry name was needed to open the shortcut; it is sanitized only here, for
            // the text of the note.
            clues.push_back(clue_for(*info->target, folder.volume_path + "\\" + sanitize_utf8(entry.name), *times));
        }
    }
    make_ids_unique(clues);
    return clues;
}

std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo& volume, const CancelFlag& cancel,
                                                  const CopySourceLimits& limits) {
    std::optional<VolumeRoot> root = open_volume_root(volume);
    if (!root) return {};
    const std::optional<uint32_t> serial = read_volume_serial(volume);
    if (!serial) return {};
    // The walker keeps a reference to the root, so the root must stay alive in this function until
    // the clues are built.
    BeneathWalker walker(*root);
    const std::vector<ProfileFolder> folders = find_recent_folders(walker, limits);
    return recent_clues_from_folders(walker, folders, *serial, cancel, limits);
}

}  // namespace vtr
