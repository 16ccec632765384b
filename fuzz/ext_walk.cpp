// The ext readers over a hostile volume: the input is the whole file system (seeds
// are small mke2fs images with files deleted by debugfs; ext4-metabg-ff-* are a 64 KiB
// META_BG one, mkfs.ext4 -b 1024 -N 16 -O meta_bg,^resize_inode,^has_journal, with
// 0xFF over s_blocks_count_hi's low byte, or over all of it and s_first_meta_bg, as a
// failing disk leaves them; ext4-2groups* are the first 260 KiB of a 320 KiB
// volume of two groups of 256 blocks, mkfs.ext4 -b 1024 -g 256 -N 32
// -O meta_bg,^resize_inode,^has_journal, files written and deleted by debugfs, whose
// backup superblock in group 1 stands in for a primary with 8 blocks a group or a log
// block size of 0xFFFFFFFF, or with 4 inodes a group and 8 inodes (-ipg4), and whose
// descriptor copy there stands in for group 0's inode table put past the volume
// (-itable-past)). The walk, the allocation map and the journal tag
// parser must not crash, must keep every run inside the input and must give
// unique ids.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "ext/ext_allocation.h"
#include "ext/ext_journal.h"
#include "ext/ext_volume.h"
#include "ext/ext_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vtr::ByteView bytes(data, size);
    for (uint32_t features : {0u, 0x2u, 0x8u, 0xAu, 0x10u, 0x12u}) (void)vtr::parse_jbd2_descriptor_tags(bytes, features);
    vtr::MemorySource source(bytes);
    std::vector<std::string> warnings;
    const auto sb = vtr::read_ext_superblock(source, &warnings);
    if (!sb) return 0;
    vtr::ExtVolume volume(source, *sb, size);
    const auto files = vtr::walk_ext_volume(volume, 5000, warnings);
    if (files) {
        std::set<std::string> ids;
        for (const auto& f : *files) {
            if (!ids.insert(f.id).second) __builtin_trap();
            for (const auto& run : f.data_runs)
                if (run.byte_offset && (*run.byte_offset > size || run.clusters * sb->block_size > size - *run.byte_offset))
                    __builtin_trap();
        }
    }
    (void)vtr::build_ext_allocation_map(volume, size);
    return 0;
}
