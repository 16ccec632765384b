/*
 * Passes the volume id to find_volume and returns its answer unchanged.
 */
#include "scan/volume_lookup.h"

#include "disk/volume_listing.h"

namespace vtr {

Result<VolumeInfo> find_scan_volume(const std::string& volume_id) { return find_volume(volume_id); }

}  // namespace vtr
