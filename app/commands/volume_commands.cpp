#include "commands/volume_commands.h"

namespace vtr::app {

// The device listings are not part of this build yet.
static AppError listing_unavailable() { return AppError::from(RecoveryError::raw_access_unsupported()); }

AppResult<std::vector<VolumeInfo>> list_recovery_volumes() { return app_fail(listing_unavailable()); }
AppResult<std::vector<PhysicalDiskInfo>> list_physical_disks() { return app_fail(listing_unavailable()); }
AppResult<std::vector<VolumeInfo>> list_disk_partitions(const std::string&) { return app_fail(listing_unavailable()); }
AppResult<std::vector<VolumeInfo>> probe_image(const std::string&) { return app_fail(listing_unavailable()); }

}  // namespace vtr::app
