/*
 * Merges the block bitmaps of an ext volume's groups into one allocation map that ends at a byte
 * limit. build_ext_allocation_map works out how many blocks that limit covers, then takes the
 * groups in order. A group with a written bitmap is copied bit by bit; a BLOCK_UNINIT group is
 * first cleared and then handed to UninitMetadata, which sets the metadata blocks again. A
 * descriptor or bitmap that cannot be read ends the whole build, so a returned map never has a
 * group left out because of a failed read.
 */
#include "ext/ext_allocation.h"

#include <algorithm>

#include "util/saturating.h"

namespace vtr {
namespace {

RecoveryError unreadable_bitmap(uint64_t group, uint64_t block) {
    return RecoveryError::io("cannot read the ext block bitmap (bg_block_bitmap) at block " + std::to_string(block) +
                             " of group " + std::to_string(group));
}

// The test is b - first < count rather than b < first + count, so a huge count cannot wrap around.
// A range that starts at or past `covered` marks nothing.
void mark_range(AllocationBitmap& map, uint64_t first, uint64_t count, uint64_t covered) {
    for (uint64_t b = first; b < covered && b - first < count; ++b) set_unit_allocated(map, b, true);
}

// A BLOCK_UNINIT group: free except its superblock backup and descriptor blocks
// (with their reserved growth blocks) and any group's bitmaps and inode table that
// were placed inside it (flex_bg packs them into the first groups).
class UninitMetadata {
public:
    explicit UninitMetadata(ExtVolume& volume) : volume_(volume) {}

    // Only sets bits and clears none, so the caller must have freed the group's units before this
    // call.
    Result<void> mark(AllocationBitmap& map, uint64_t group, uint64_t covered) {
        const ExtSuperblock& sb = volume_.sb();
        const uint64_t first = sb.group_first_block(group);
        const uint64_t last = std::min(sat_add(first, sb.blocks_per_group), covered);
        mark_range(map, first, sb.group_header_blocks(group), covered);
        TRY(load());
        // The table size is rounded up to whole blocks: 8192 inodes of 256 bytes in 4096-byte
        // blocks make 512 blocks.
        const uint64_t table_blocks =
            ext_blocks_for(sb.inodes_per_group * sb.inode_size, sb.block_size);
        for (const ExtGroupDescriptor& d : descriptors_) {
            for (const auto& [start, count] : {std::pair{d.block_bitmap, uint64_t{1}}, std::pair{d.inode_bitmap, uint64_t{1}},
                                               std::pair{d.inode_table, table_blocks}}) {
                // Skips ranges that do not overlap this group. With a group at blocks 32768 to
                // 65535, a 512-block table starting at 32700 ends before 33212, so the 444 blocks
                // from 32768 to 33211 are marked here.
                if (start >= last || sat_add(start, count) <= first) continue;
                mark_range(map, std::max(start, first), std::min(sat_add(start, count), last) - std::max(start, first),
                           covered);
            }
        }
        return {};
    }

private:
    static uint64_t ext_blocks_for(uint64_t bytes, uint64_t block_size) {
        return bytes / block_size + (bytes % block_size != 0);
    }

    // Every descriptor of the groups the source holds, once, the first time an
    // uninitialised group is met.
    Result<void> load() {
        if (loaded_) return {};
        // Set before the loop, so the descriptors are gathered in one attempt only. An error goes
        // up through mark and ends the build, so a partly filled list is not used.
        loaded_ = true;
        for (uint64_t g = 0; g < volume_.group_limit(); ++g) {
            const auto d = volume_.descriptor(g);
            if (!d) return fail(volume_.descriptor_error(g));
            descriptors_.push_back(*d);
        }
        return {};
    }

    ExtVolume& volume_;
    bool loaded_ = false;
    std::vector<ExtGroupDescriptor> descriptors_;
};

}  // namespace

Result<std::optional<AllocationBitmap>> build_ext_allocation_map(ExtVolume& volume, uint64_t limit_bytes) {
    const ExtSuperblock& sb = volume.sb();
    // A limit of 0 counts as one byte, and the product saturates, so a very large volume cannot
    // wrap to a small end.
    const uint64_t end = std::min(std::max<uint64_t>(limit_bytes, 1), sat_mul(volume.block_limit(), sb.block_size));
    // A block that begins below the limit counts whole: a limit of 10000 bytes with 4096-byte
    // blocks covers 3 blocks.
    const uint64_t covered = std::min(volume.block_limit(), end / sb.block_size + (end % sb.block_size != 0));
    if (covered == 0) return std::optional<AllocationBitmap>{};
    AllocationBitmap map = new_allocation_bitmap(covered, sb.block_size, 0, true);
    UninitMetadata uninit(volume);
    Bytes bitmap;
    for (uint64_t g = 0; g < sb.group_count && sb.group_first_block(g) < covered; ++g) {
        const auto d = volume.descriptor(g);
        if (!d) return fail(volume.descriptor_error(g));
        const uint64_t first = sb.group_first_block(g);
        // The loop condition keeps first below covered, so the subtraction cannot wrap; the last
        // group is cut at the limit.
        const uint64_t count = std::min(sb.blocks_per_group, covered - first);
        if (sb.has_uninit_groups() && (d->flags & EXT_BG_BLOCK_UNINIT) != 0) {
            for (uint64_t k = 0; k < count; ++k) set_unit_allocated(map, first + k, false);
            TRY(uninit.mark(map, g, covered));
            continue;
        }
        if (d->block_bitmap == 0) {
            // A place no copy of the descriptor gives soundly is named; a bitmap at
            // block 0 as written leaves the group without one.
            if (volume.descriptor_damaged(g, &ExtGroupDescriptor::block_bitmap))
                return fail(volume.descriptor_error(g, &ExtGroupDescriptor::block_bitmap));
            return std::optional<AllocationBitmap>{};
        }
        if (!volume.read_block(d->block_bitmap, bitmap)) return fail(unreadable_bitmap(g, d->block_bitmap));
        // The lowest bit of each byte comes first: the group's block 10 is bit 2 of byte 1. Units
        // past the end of the bitmap block keep the value the map was created with.
        for (uint64_t k = 0; k < count && k / 8 < bitmap.size(); ++k)
            set_unit_allocated(map, first + k, ((bitmap[k / 8] >> (k % 8)) & 1) != 0);
    }
    return std::optional<AllocationBitmap>(std::move(map));
}

}  // namespace vtr
