#pragma once
// The listed volume a scan started by volume id runs on.
#include <string>

#include "records/volume.h"
#include "util/result.h"

namespace vtr {

// The first listed volume whose id, or else whose mount point, equals `volume_id`
// byte for byte; VolumeNotFound otherwise.
Result<VolumeInfo> find_scan_volume(const std::string& volume_id);

}  // namespace vtr
