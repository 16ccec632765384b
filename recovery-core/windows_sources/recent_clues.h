#pragma once
// Deletion clues from the Recent shortcuts of the volume's Windows profiles: a
// shortcut made on this volume (its drive serial is the volume's) whose target no
// longer exists beneath the volume's root says a file of that name once lived there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "windows_sources/copy_source_limits.h"
#include "windows_sources/user_profiles.h"

namespace vtr {

constexpr size_t RECENT_MAX_SHORTCUT_BYTES = 1 << 20;

// Tests `cancel` between shortcuts and returns the clues made so far when it is
// raised.
std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo& volume, const CancelFlag& cancel,
                                                  const CopySourceLimits& limits = {});

// The Recent folders of the profiles beneath the walker's root (of the first
// `limits.profile_entries` entries of \Users).
std::vector<ProfileFolder> find_recent_folders(BeneathWalker& walker, const CopySourceLimits& limits = {});

// The clues of the shortcuts in `folders` (regular files named *.lnk, the first
// MiB of each, at most `limits.shortcuts` in all) whose drive serial equals
// `volume_serial` and whose target, drive letter dropped, does not exist beneath
// the walker's root. Repeated ids get "-2", "-3", ...
std::vector<RecoverableFile> recent_clues_from_folders(BeneathWalker& walker, std::span<const ProfileFolder> folders,
                                                       uint32_t volume_serial, const CancelFlag& cancel,
                                                       const CopySourceLimits& limits = {});

}  // namespace vtr
