#pragma once
// Keeps recovery output off the storage being recovered. The decision is made by
// device, not by path text: the output folder's nearest existing ancestor (links
// and ".." resolved) lives on some block device or in some file; that storage is
// followed down through partitions to their whole disk, through device-mapper
// devices to what they map and through loop devices to their backing files (and on,
// to the disks those files live on). The scanned source is followed the same way,
// except that an image file stays a file: writing beside it does not touch it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/volume.h"
#include "util/result.h"

namespace vtr {

// One piece of storage: a block device, or a regular file that backs one (a loop
// device's backing file, an image mounted through FUSE).
struct StorageId {
    enum class Kind : uint8_t { Block, File };
    Kind kind = Kind::Block;
    dev_t dev = 0;   // Block: the device number; File: the device the file lives on
    ino_t ino = 0;   // File only
    bool operator==(const StorageId&) const = default;
};
using StorageSet = std::vector<StorageId>;

// The output folder as it will be created: absolute, links of its existing part
// resolved, "." and ".." applied, plus the deepest part of it that exists now.
struct ResolvedFolder {
    std::filesystem::path folder;
    std::filesystem::path existing_ancestor;
};
Result<ResolvedFolder> resolve_output_folder(std::string_view folder_text);

// Everything a write below this existing path can reach.
StorageSet storage_written_through(const std::filesystem::path& existing_path);
// The storage a scan of this source reads: the device (and its whole disk, what a
// mapper device maps, a loop device's backing file), or the image file itself.
StorageSet storage_read_by_source(const VolumeInfo& volume);

bool storage_overlaps(const StorageSet& a, const StorageSet& b);

// Refuses (OutputOnSourceVolume) a folder whose storage overlaps the scanned
// source's; returns the resolved folder to create and write into.
Result<ResolvedFolder> check_output_outside_source(const VolumeInfo& volume, std::string_view output_folder);

}  // namespace vtr
