#pragma once
// What the page can scan: mounted volumes, physical disks, the partitions of a disk
// and the file systems of an image file.
#include <string>
#include <vector>

#include "core/app_error.h"
#include "records/volume.h"

namespace vtr::app {

AppResult<std::vector<VolumeInfo>> list_recovery_volumes();
AppResult<std::vector<PhysicalDiskInfo>> list_physical_disks();
// The drive is looked up afresh by its exact id; an unknown id is ScanNotFound.
AppResult<std::vector<VolumeInfo>> list_disk_partitions(const std::string& disk_id);
AppResult<std::vector<VolumeInfo>> probe_image(const std::string& path);

}  // namespace vtr::app
