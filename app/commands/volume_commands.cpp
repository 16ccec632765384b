#include "commands/volume_commands.h"

#include "disk/cancel_flag.h"
#include "disk/partition_listing.h"
#include "disk/volume_listing.h"

namespace vtr::app {

template <class T>
static AppResult<T> passed_on(Result<T> result) {
    if (!result) return app_fail(AppError::from(std::move(result).error()));
    return std::move(*result);
}

AppResult<std::vector<VolumeInfo>> list_recovery_volumes() { return passed_on(enumerate_volumes()); }

AppResult<std::vector<PhysicalDiskInfo>> list_physical_disks() { return enumerate_physical_drives(); }

AppResult<std::vector<VolumeInfo>> list_disk_partitions(const std::string& disk_id) {
    // Looked up afresh: the record handed on is the one just enumerated, never the page's.
    for (const auto& disk : enumerate_physical_drives()) {
        if (disk.id != disk_id) continue;
        const CancelFlag flag = new_cancel_flag();  // nothing else holds it: the listing runs to its end
        return passed_on(list_partitions_on_disk(disk, flag));
    }
    // A disk id that names no present disk is an unknown source, not a scan result.
    return app_fail(AppError::from(RecoveryError::volume_not_found(disk_id)));
}

AppResult<std::vector<VolumeInfo>> probe_image(const std::string& path) {
    return passed_on(list_partitions_in_image(path));
}

}  // namespace vtr::app
