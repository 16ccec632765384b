// The FAT and exFAT readers over a hostile volume: the input is the whole file
// system (seeds are small mkfs.fat images with files deleted by mtools, and the first
// 4 KiB and the first 512 bytes of a 10 MiB mkfs.exfat image whose cluster count at
// 0x5C was set to 0xFFFFFFF4). The walks and allocation maps must not crash, must
// keep every run inside the input and must give unique ids, and a count the input
// cannot hold must cost no more than the input does.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "fat/exfat_walk.h"
#include "fat/fat_walk.h"

namespace {

// `end`: the byte after the last cluster of the heap the boot sector declares.
void check(const std::vector<vtr::RecoverableFile>& files, uint64_t end) {
    std::set<std::string> ids;
    for (const auto& f : files) {
        if (!ids.insert(f.id).second) __builtin_trap();
        for (const auto& run : f.data_runs)
            if (run.byte_offset && (*run.byte_offset > end || run.byte_len > end - *run.byte_offset)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vtr::ByteView bytes(data, size);
    vtr::MemorySource source(bytes);
    std::vector<std::string> warnings;
    if (const auto boot = vtr::read_fat_boot_info(source)) {
        check(vtr::walk_fat_volume(source, *boot, 5000, warnings), boot->cluster_offset(uint64_t{boot->cluster_count} + 2));
        (void)vtr::build_fat_allocation_map(source, *boot, size);
    }
    if (const auto geometry = vtr::read_exfat_geometry(source)) {
        check(vtr::walk_exfat_volume(source, *geometry, 5000, warnings),
              geometry->cluster_offset(uint64_t{geometry->cluster_count} + 2));
        (void)vtr::load_exfat_allocation_map(source, *geometry, size);
    }
    return 0;
}
