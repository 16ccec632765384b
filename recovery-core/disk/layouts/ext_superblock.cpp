#include "disk/layouts/ext_superblock.h"

#include <bit>

#include "util/saturating.h"

namespace vtr {
namespace {

bool is_power_of(uint64_t value, uint64_t base) {
    while (value > 1 && value % base == 0) value /= base;
    return value == 1;
}

}  // namespace

uint64_t ExtSuperblock::group_first_block(uint64_t group) const {
    uint64_t offset = 0;
    if (!checked_mul(group, blocks_per_group, offset) || !checked_add(offset, first_data_block, offset))
        return U64_MAX;
    return offset;
}

bool ExtSuperblock::group_has_superblock(uint64_t group) const {
    if (group <= 1 || !has_ro_compat(EXT_RO_COMPAT_SPARSE_SUPER)) return true;
    return is_power_of(group, 3) || is_power_of(group, 5) || is_power_of(group, 7);
}

uint64_t ExtSuperblock::descriptor_table_blocks() const {
    const uint64_t per_block = block_size / desc_size;
    return group_count / per_block + (group_count % per_block != 0);
}

uint64_t ExtSuperblock::descriptor_offset(uint64_t group) const {
    const uint64_t per_block = block_size / desc_size;
    const uint64_t meta_group = group / per_block;
    uint64_t block = 0;
    if (has_incompat(EXT_INCOMPAT_META_BG) && meta_group >= first_meta_bg) {
        // Each meta group keeps its descriptor block in its own first group, after
        // that group's superblock backup.
        const uint64_t first = meta_group * per_block;
        block = sat_add(group_first_block(first), group_has_superblock(first) ? 1 : 0);
    } else {
        block = sat_add(first_data_block + 1, meta_group);
    }
    return sat_add(sat_mul(block, block_size), (group % per_block) * desc_size);
}

Result<ExtSuperblock> parse_ext_superblock(ByteView bytes) {
    if (bytes.size() < EXT_SUPERBLOCK_BYTES || bytes.le16_at(56) != EXT_MAGIC)
        return fail(RecoveryError::unsupported_file_system());
    ExtSuperblock sb;
    const uint32_t log_block_size = bytes.le32_at(24);
    // 64 KiB is the largest block any ext implementation makes.
    if (log_block_size > 6) return fail(RecoveryError::unsupported_file_system());
    sb.block_size = uint64_t{1024} << log_block_size;
    sb.feature_compat = bytes.le32_at(92);
    sb.feature_incompat = bytes.le32_at(96);
    sb.feature_ro_compat = bytes.le32_at(100);
    sb.blocks_count = bytes.le32_at(4);
    if (sb.has_incompat(EXT_INCOMPAT_64BIT)) sb.blocks_count |= uint64_t{bytes.le32_at(336)} << 32;
    sb.first_data_block = bytes.le32_at(20);
    sb.blocks_per_group = bytes.le32_at(32);
    sb.inodes_per_group = bytes.le32_at(40);
    sb.inodes_count = bytes.le32_at(0);
    const uint64_t bits_per_block = sb.block_size * 8;
    if (sb.blocks_count == 0 || sb.first_data_block >= sb.blocks_count || sb.first_data_block > 1 ||
        sb.blocks_per_group == 0 || sb.blocks_per_group > bits_per_block || sb.inodes_per_group == 0 ||
        sb.inodes_per_group > bits_per_block)
        return fail(RecoveryError::unsupported_file_system());

    const uint32_t revision = bytes.le32_at(76);
    sb.inode_size = revision == 0 ? 128 : bytes.le16_at(88);
    if (sb.inode_size < 128 || sb.inode_size > sb.block_size || !std::has_single_bit(sb.inode_size))
        return fail(RecoveryError::unsupported_file_system());
    sb.desc_size = 32;
    if (sb.has_incompat(EXT_INCOMPAT_64BIT)) {
        sb.desc_size = bytes.le16_at(254);
        if (sb.desc_size < 64 || sb.desc_size > sb.block_size || !std::has_single_bit(sb.desc_size))
            return fail(RecoveryError::unsupported_file_system());
    }
    const uint64_t data_blocks = sb.blocks_count - sb.first_data_block;
    sb.group_count = data_blocks / sb.blocks_per_group + (data_blocks % sb.blocks_per_group != 0);
    sb.reserved_gdt_blocks = bytes.le16_at(206);
    sb.first_meta_bg = bytes.le32_at(260);
    sb.journal_inode = bytes.le32_at(224);
    return sb;
}

std::string_view ext_family_name(const ExtSuperblock& sb) {
    if ((sb.feature_incompat & (EXT_INCOMPAT_EXTENTS | EXT_INCOMPAT_64BIT)) != 0) return "ext4";
    if ((sb.feature_compat & EXT_COMPAT_HAS_JOURNAL) != 0) return "ext3";
    return "ext2";
}

std::optional<ExtGroupDescriptor> parse_ext_group_descriptor(ByteView bytes, const ExtSuperblock& sb) {
    if (bytes.size() < 32) return std::nullopt;
    ExtGroupDescriptor d;
    d.block_bitmap = bytes.le32_at(0);
    d.inode_bitmap = bytes.le32_at(4);
    d.inode_table = bytes.le32_at(8);
    d.flags = bytes.le16_at(18);
    if (sb.has_incompat(EXT_INCOMPAT_64BIT) && sb.desc_size >= 64 && bytes.size() >= 64) {
        d.block_bitmap |= uint64_t{bytes.le32_at(32)} << 32;
        d.inode_bitmap |= uint64_t{bytes.le32_at(36)} << 32;
        d.inode_table |= uint64_t{bytes.le32_at(40)} << 32;
    }
    return d;
}

}  // namespace vtr
