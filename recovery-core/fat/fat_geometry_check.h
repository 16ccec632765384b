#pragma once
// What a FAT12/16 volume confirms of the geometry its boot sector gives. These keep
// no backup boot sector, but the volume bears its geometry out: the FAT copies lie
// one FAT size apart and the root directory's entries begin right after the last of
// them; a folder's first cluster begins with its own "." entry where the data region
// and the cluster size put it; and each live file's FAT chain holds as many clusters
// as its size needs. A number of FATs, root entry count or cluster size the volume
// contradicts is read by the value the volume confirms, with a warning naming the
// field and both values; one the volume contradicts without confirming another value
// is read as written, and a warning says its files' bytes may be wrong.
#include <optional>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "disk/layouts/fat_boot_sector.h"

namespace vtr {

struct FixedRootGeometry {
    // The geometry by the values the volume confirms; nothing when every field the
    // volume bears out stands as written (or the sector is no FAT12/16 boot sector
    // whose first FAT lies where it says).
    std::optional<FatBootInfo> info;
    std::vector<std::string> warnings;
};

// The FAT12/16 volume starting at byte 0 of `source`.
FixedRootGeometry check_fixed_root_geometry(ByteSource& source);

}  // namespace vtr
