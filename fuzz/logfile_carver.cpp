// The $LogFile record carver over hostile log bytes. The first two bytes choose the
// stream offset the bytes start at (any alignment to a log page) and how the rest is
// cut into writes. The carver must not crash, must keep to its 512-candidate cap,
// must give only deleted $LogFile candidates, and must find the same images however
// the same bytes are cut into writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs_scan/raw_record_carver.h"

namespace {

vtr::NtfsBootSector geometry() {
    vtr::NtfsBootSector boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = 8;
    boot.clusters_per_file_record = -10;  // 1 KiB records
    boot.mft_lcn = 4;
    boot.total_sectors = 32768;
    return boot;
}

std::vector<std::string> carve(const uint8_t* data, size_t size, uint64_t start, size_t piece) {
    const vtr::NtfsBootSector boot = geometry();
    const vtr::DirectoryMap map;
    vtr::RawRecordCarver carver(boot, 1024, map, [](uint64_t) { return nullptr; });
    vtr::carver_restart(carver, start);
    for (size_t at = 0; at < size; at += piece)
        vtr::carver_write(carver, vtr::ByteView(data + at, std::min(piece, size - at)));
    std::vector<std::string> ids;
    for (const vtr::RecoverableFile& f : vtr::carver_finish(carver)) {
        if (f.source != vtr::DiscoverySource::NtfsLogFile || f.state != vtr::FileState::Deleted ||
            f.id.rfind("ntfs-logfile-", 0) != 0)
            __builtin_trap();
        ids.push_back(f.id);
    }
    if (ids.size() > vtr::CARVER_MAX_CANDIDATES) __builtin_trap();
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t start = uint64_t{data[0]} * 16;  // 0 to 4080: every alignment class of a record
    const size_t piece = 1 + size_t{data[1]} * 37;
    data += 2;
    size -= 2;
    const std::vector<std::string> whole = carve(data, size, start, size == 0 ? 1 : size);
    if (carve(data, size, start, piece) != whole) __builtin_trap();
    return 0;
}
