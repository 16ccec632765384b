/*
 * Decodes an ext superblock into the geometry from which groups, descriptors and their copies are
 * located. Parsing goes from the magic and feature bits to the block size, then to the fields
 * whose limits depend on it, and ends by reconciling the block count with the inode count;
 * parse_ext_superblock adds the test that the descriptor table fits in the first group. The
 * checksum, the remaining feature bits and the free counts are judged separately by
 * ext_superblock_fault, which needs an already parsed superblock. The location methods divide by
 * sizes without testing them, so they rely on the ranges the parser enforces.
 */
#include "disk/layouts/ext_superblock.h"

#include <algorithm>
#include <array>
#include <bit>

#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

bool is_power_of(uint64_t value, uint64_t base) {
    while (value > 1 && value % base == 0) value /= base;
    return value == 1;
}

// Groups of a volume of `blocks` blocks (above the first data block).
uint64_t groups_of(const ExtSuperblock& sb, uint64_t blocks) {
    // The caller must ensure that blocks is not below first_data_block, or the subtraction wraps.
    // A partial last group counts as a group: with 8192 blocks per group and first data block 1,
    // 8193 blocks make one group and 8194 make two.
    const uint64_t data_blocks = blocks - sb.first_data_block;
    return data_blocks / sb.blocks_per_group + (data_blocks % sb.blocks_per_group != 0);
}

std::string named(std::string_view what, std::string_view field) {
    return "The ext superblock's " + std::string(what) + " (" + std::string(field) + ")";
}
std::string named(std::string_view what, const ExtSuperblockField& field) { return named(what, field.name); }

// The fields through one checked reader: a field past the bytes reads 0 and fails it.
uint64_t get(FieldReader& r, const ExtSuperblockField& field) {
    if (field.width == 1) return r.u8(field.at);
    return field.width == 2 ? uint64_t{r.le16(field.at)} : uint64_t{r.le32(field.at)};
}

// CRC-32C (Castagnoli, reflected 0x82F63B78), which metadata_csum sums with.
constexpr std::array<uint32_t, 256> make_crc32c_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Each step shifts out the low bit and folds in the polynomial when that bit was 1, so an
        // entry holds the effect of eight such steps on one byte value.
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0x82F63B78u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CRC32C_TABLE = make_crc32c_table();

// The sum as the kernel keeps it: seeded with all ones, not inverted at the end.
uint32_t ext_crc32c(uint32_t crc, ByteView bytes) {
    for (const uint8_t b : bytes) crc = CRC32C_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::string hex32(uint64_t value) { return "0x" + hex_upper(value, 8); }

// Each refusal in the parser goes through here and carries the same error kind, so only the text
// tells one cause from another.
Result<ExtSuperblock> refuse(std::string why) { return fail(RecoveryError::unsupported_file_system(std::move(why))); }

// Every group holds inodes_per_group inodes, so the inode count and the group count
// agree on every volume; the kernel will not mount one where they do not. A block
// count making more groups than the inode count, on a source it runs past, is the
// damaged one (its high half, most often, which can claim a million times the
// volume): the groups the inode count makes are kept, with the low half alone when
// it makes exactly those. Any other disagreement leaves no way to tell which field is
// wrong (a block count the source holds is as credible as the inode count), and is
// named.
std::optional<std::string> take_inode_count_groups(ExtSuperblock& sb, uint64_t low_half,
                                                   std::optional<uint64_t> source_bytes) {
    uint64_t held = 0;
    // When the product overflows, fits is false and held must not be used; the message below then
    // says "more than" the largest 64-bit value instead.
    const bool fits = checked_mul(sb.group_count, sb.inodes_per_group, held);
    if (fits && held == sb.inodes_count) return std::nullopt;
    // The caller has already checked that inodes_per_group is at least one inode-table block's
    // worth, so this cannot divide by zero.
    const uint64_t groups = sb.inodes_count / sb.inodes_per_group;
    // A source of unknown size counts as run past, so the block count may then be reduced on the
    // inode count's word alone.
    const bool past_source = !source_bytes || sat_mul(sb.blocks_count, sb.block_size) > *source_bytes;
    if (sb.inodes_count != 0 && sb.inodes_count % sb.inodes_per_group == 0 && groups < sb.group_count && past_source) {
        // With 4 groups by the inode count and 32768 blocks per group, a low half of 120000 also
        // makes 4 groups and is kept, partial last group included. A low half of 20000 makes only
        // one, so the count becomes 4 * 32768 = 131072 above the first data block. Neither product
        // nor sum can overflow, because groups is below the group count the larger block count
        // made. The first test keeps groups_of from wrapping.
        if (low_half > sb.first_data_block && groups_of(sb, low_half) == groups)
            sb.blocks_count = low_half;
        else
            sb.blocks_count = sb.first_data_block + groups * sb.blocks_per_group;
        // The two counts must change together, since the descriptor methods use group_count while
        // the first group's room is measured from blocks_count. stated_blocks_count keeps the
        // superblock's own claim.
        sb.group_count = groups;
        return std::nullopt;
    }
    return named("inode count", ext_sb::INODES_COUNT) + " is " + std::to_string(sb.inodes_count) +
           ", but its block count (s_blocks_count) of " + std::to_string(sb.blocks_count) + " makes " +
           std::to_string(sb.group_count) + " groups of " + std::to_string(sb.blocks_per_group) +
           " blocks (" + std::string(ext_sb::BLOCKS_PER_GROUP.name) + "), which hold " + (fits ? std::to_string(held) : "more than " + std::to_string(U64_MAX)) +
           " inodes at " + std::to_string(sb.inodes_per_group) +
           " a group (" + std::string(ext_sb::INODES_PER_GROUP.name) + "); one of these fields is damaged";
}

}  // namespace

uint64_t ExtSuperblock::group_first_block(uint64_t group) const {
    uint64_t offset = 0;
    // Group 3 with 8192 blocks per group and first data block 1 starts at block 3 * 8192 + 1 =
    // 24577. An overflow gives U64_MAX, which the saturating sums in the callers carry on instead
    // of wrapping to a low block.
    if (!checked_mul(group, blocks_per_group, offset) || !checked_add(offset, first_data_block, offset))
        return U64_MAX;
    return offset;
}

bool ExtSuperblock::group_has_superblock(uint64_t group) const {
    if (group == 0) return true;
    // Tested before the older rule because it replaces it: apart from group 0, only the two listed
    // groups hold a copy, and group 1 need not be one of them. An unused entry of 0 merely repeats
    // group 0.
    if ((feature_compat & EXT_COMPAT_SPARSE_SUPER2) != 0) return group == backup_groups[0] || group == backup_groups[1];
    if (group == 1 || !has_ro_compat(EXT_RO_COMPAT_SPARSE_SUPER)) return true;
    // Under sparse_super the copies lie in groups 1, 3, 5, 7, 9, 25, 27, 49 and so on; group 15, a
    // product of two of the bases, has none.
    return is_power_of(group, 3) || is_power_of(group, 5) || is_power_of(group, 7);
}

uint64_t ExtSuperblock::descriptor_table_blocks() const {
    // Not zero, because the parser holds desc_size to at most the block size. With 4096-byte
    // blocks and 32-byte descriptors it is 128, so 200 groups need 2 blocks.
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
        // The table starts in the block after the superblock's. With 4096-byte blocks, 32-byte
        // descriptors and first data block 0, group 200 falls in table block 1, hence block 2, at
        // entry 72: byte 2 * 4096 + 72 * 32 = 10496.
        block = sat_add(first_data_block + 1, meta_group);
    }
    return sat_add(sat_mul(block, block_size), (group % per_block) * desc_size);
}

std::optional<uint64_t> ExtSuperblock::descriptor_copy_offset(uint64_t group) const {
    const uint64_t per_block = block_size / desc_size;
    const uint64_t meta_group = group / per_block;
    uint64_t block = 0;
    if (has_incompat(EXT_INCOMPAT_META_BG) && meta_group >= first_meta_bg) {
        // The first copy is in the meta group's second group, laid out as in its first. A last
        // meta group consisting of a single group has no such copy.
        const uint64_t second = meta_group * per_block + 1;
        if (second >= group_count) return std::nullopt;
        block = sat_add(group_first_block(second), group_has_superblock(second) ? 1 : 0);
    } else {
        // Outside the meta groups the copy is taken from the table behind group 1's superblock
        // backup, so it exists only if group 1 does and holds a backup, which sparse_super2 does
        // not promise.
        if (group_count < 2 || !group_has_superblock(1)) return std::nullopt;
        block = sat_add(sat_add(group_first_block(1), 1), meta_group);
    }
    return sat_add(sat_mul(block, block_size), (group % per_block) * desc_size);
}

uint64_t ExtSuperblock::group_header_blocks(uint64_t group) const {
    const uint64_t per_block = block_size / desc_size;
    const bool has_superblock = group_has_superblock(group);
    const uint64_t meta_group = group / per_block;
    if (has_incompat(EXT_INCOMPAT_META_BG) && meta_group >= first_meta_bg) {
        const uint64_t index = group % per_block;
        // A meta group's descriptor block is stored three times: in its first, second and last
        // group. No blocks are reserved for table growth in this layout, so a group's header here
        // is at most two blocks.
        const bool holds_descriptors = index == 0 || index == 1 || index == per_block - 1;
        return uint64_t{has_superblock} + uint64_t{holds_descriptors};
    }
    // The plain table is stored only beside a superblock, so a group without one has no header.
    // Otherwise the header is the superblock, the table and the blocks reserved for its growth: 2
    // table blocks and 1000 reserved ones make 1003.
    if (!has_superblock) return 0;
    // Under META_BG the table beside a superblock covers only the groups before
    // the first meta group.
    const uint64_t table = has_incompat(EXT_INCOMPAT_META_BG) ? first_meta_bg : descriptor_table_blocks();
    return sat_add(1, sat_add(table, reserved_gdt_blocks));
}

std::optional<uint64_t> ext_superblock_field(ByteView bytes, const ExtSuperblockField& field) {
    FieldReader r(bytes);
    const uint64_t value = get(r, field);
    if (!r.ok()) return std::nullopt;
    return value;
}

std::optional<std::string> ext_unread_kind(ByteView bytes) {
    const auto features = parse_ext_superblock_features(bytes);
    if (!features || (features->ro_compat & EXT_RO_COMPAT_BIGALLOC) == 0) return std::nullopt;
    const uint64_t log_block = ext_superblock_field(bytes, ext_sb::LOG_BLOCK_SIZE).value_or(0);
    const uint64_t log_cluster = ext_superblock_field(bytes, ext_sb::LOG_CLUSTER_SIZE).value_or(0);
    // Clusters of one block: the bitmaps count blocks and a group's clusters are its
    // blocks, the layout of a volume without the feature.
    if (log_cluster == log_block) return std::nullopt;
    // The general wording stays when the logarithms are out of range or the cluster is smaller
    // than the block, since the shift below would then be meaningless. Logarithms of 2 for the
    // block and 6 for the cluster give 1 << 4 = 16 blocks.
    std::string clusters = "clusters of several blocks";
    if (log_block <= 6 && log_cluster >= log_block && log_cluster - log_block < 32)
        clusters = "clusters of " + std::to_string(uint64_t{1} << (log_cluster - log_block)) + " blocks";
    return "The ext volume allocates its blocks in " + clusters + " (the bigalloc feature, bit 0x200 of " +
           std::string(ext_sb::FEATURE_RO_COMPAT.name) + "; " + std::string(ext_sb::LOG_CLUSTER_SIZE.name) + " " +
           std::to_string(log_cluster) + ", " + std::string(ext_sb::LOG_BLOCK_SIZE.name) + " " +
           std::to_string(log_block) +
           "): the scan does not read such volumes, neither their deleted entries nor their allocation map, which "
           "counts clusters, so it carves nothing from them either";
}

std::optional<ExtSuperblockFeatures> parse_ext_superblock_features(ByteView bytes) {
    FieldReader r(bytes);
    const uint64_t magic = get(r, ext_sb::MAGIC);
    const ExtSuperblockFeatures features{static_cast<uint32_t>(get(r, ext_sb::FEATURE_COMPAT)),
                                         static_cast<uint32_t>(get(r, ext_sb::FEATURE_INCOMPAT)),
                                         static_cast<uint32_t>(get(r, ext_sb::FEATURE_RO_COMPAT))};
    // One test after all the reads is enough, because a read past the end marks the reader as
    // failed and leaves it so.
    if (!r.ok() || magic != EXT_MAGIC) return std::nullopt;
    return features;
}

Result<ExtSuperblock> parse_ext_superblock_fields(ByteView bytes, std::optional<uint64_t> source_bytes) {
    const auto features = parse_ext_superblock_features(bytes);
    if (bytes.size() < EXT_SUPERBLOCK_BYTES || !features)
        return refuse("no ext superblock (magic 0xEF53 in s_magic) at byte " + std::to_string(EXT_SUPERBLOCK_START));
    FieldReader r(bytes);
    ExtSuperblock sb;
    const uint64_t log_block_size = get(r, ext_sb::LOG_BLOCK_SIZE);
    // 64 KiB is the largest block any ext implementation makes.
    if (log_block_size > 6)
        return refuse(named("block size", ext_sb::LOG_BLOCK_SIZE) + " is " + std::to_string(log_block_size) +
                      ", past the 6 of 64 KiB blocks, the largest there are");
    // The check above bounds the shift: a value of 2 gives 4096 bytes and 6 gives 65536. The block
    // size comes first because the limits on inode size, descriptor size and group size are all
    // derived from it.
    sb.block_size = uint64_t{1024} << log_block_size;
    // Has to precede the group checks. With bigalloc a bitmap bit stands for a cluster, so a valid
    // blocks-per-group value can exceed the bits of a bitmap block and would be reported as
    // damage.
    if (auto kind = ext_unread_kind(bytes)) return refuse(std::move(*kind));
    const std::string in_blocks = " of the " + std::to_string(sb.block_size) + "-byte blocks";
    sb.feature_compat = features->compat;
    sb.feature_incompat = features->incompat;
    sb.feature_ro_compat = features->ro_compat;

    const uint64_t revision = get(r, ext_sb::REVISION);
    // Revision 0 fixes inodes at 128 bytes, so its inode size field is not consulted. The range
    // and power-of-two test keeps the later division of block size by inode size exact and at
    // least 1.
    sb.inode_size = revision == 0 ? 128 : get(r, ext_sb::INODE_SIZE);
    if (sb.inode_size < 128 || sb.inode_size > sb.block_size || !std::has_single_bit(sb.inode_size))
        return refuse(named("inode size", ext_sb::INODE_SIZE) + " is " + std::to_string(sb.inode_size) +
                      ", not a power of two from 128 to the size" + in_blocks);
    // Descriptors are 32 bytes unless the 64-bit feature is set, and only then is the size field
    // read. A power of two no larger than a block means that descriptors fill a block exactly, as
    // the location methods assume.
    sb.desc_size = 32;
    if (sb.has_incompat(EXT_INCOMPAT_64BIT)) {
        sb.desc_size = get(r, ext_sb::DESC_SIZE);
        if (sb.desc_size < 64 || sb.desc_size > sb.block_size || !std::has_single_bit(sb.desc_size))
            return refuse(named("group descriptor size", ext_sb::DESC_SIZE) + " is " + std::to_string(sb.desc_size) +
                          ", not a power of two from 64 to the size" + in_blocks + " of a 64-bit volume");
    }

    const uint64_t low_half = get(r, ext_sb::BLOCKS_COUNT_LO);
    sb.blocks_count = low_half;
    // The high half counts only under the 64-bit feature; without it those bytes are ignored.
    if (sb.has_incompat(EXT_INCOMPAT_64BIT)) sb.blocks_count |= get(r, ext_sb::BLOCKS_COUNT_HI) << 32;
    // Saved before take_inode_count_groups may lower blocks_count, so that ext_block_count_note
    // can report the difference and the free count can be compared with the original claim.
    sb.stated_blocks_count = sb.blocks_count;
    sb.first_data_block = get(r, ext_sb::FIRST_DATA_BLOCK);
    sb.blocks_per_group = get(r, ext_sb::BLOCKS_PER_GROUP);
    sb.inodes_per_group = get(r, ext_sb::INODES_PER_GROUP);
    sb.inodes_count = get(r, ext_sb::INODES_COUNT);
    if (sb.blocks_count == 0) return refuse(named("block count", "s_blocks_count") + " is 0");
    // Besides the format's rule, this guarantees that groups_of can subtract first_data_block
    // without wrapping and finds at least one group.
    if (sb.first_data_block >= sb.blocks_count || sb.first_data_block > 1)
        return refuse(named("first data block", ext_sb::FIRST_DATA_BLOCK) + " is " +
                      std::to_string(sb.first_data_block) + ", where 0 stands, or 1 on volumes of 1 KiB blocks");
    // One bitmap block maps a group's blocks and one its inodes; a group's inodes
    // fill at least one inode-table block.
    const uint64_t bits_per_block = sb.block_size * 8;
    // With 4096-byte blocks and 256-byte inodes, a group may hold 16 to 32768 inodes and 1 to
    // 32768 blocks.
    const uint64_t inodes_per_block = sb.block_size / sb.inode_size;
    if (sb.blocks_per_group == 0 || sb.blocks_per_group > bits_per_block)
        return refuse(named("blocks per group", ext_sb::BLOCKS_PER_GROUP) + " is " + std::to_string(sb.blocks_per_group) +
                      ", outside 1 to the " + std::to_string(bits_per_block) + " bits of a bitmap block" + in_blocks);
    if (sb.inodes_per_group < inodes_per_block || sb.inodes_per_group > bits_per_block)
        return refuse(named("inodes per group", ext_sb::INODES_PER_GROUP) + " is " +
                      std::to_string(sb.inodes_per_group) + ", outside the " + std::to_string(inodes_per_block) +
                      " inodes of one inode-table block to the " + std::to_string(bits_per_block) +
                      " bits of a bitmap block" + in_blocks);
    // Only valid once blocks_per_group is known to be nonzero and first_data_block to be below the
    // block count.
    sb.group_count = groups_of(sb, sb.blocks_count);
    if (auto disagreement = take_inode_count_groups(sb, low_half, source_bytes)) return refuse(std::move(*disagreement));
    sb.reserved_gdt_blocks = get(r, ext_sb::RESERVED_GDT_BLOCKS);
    sb.first_meta_bg = get(r, ext_sb::FIRST_META_BG);
    sb.journal_inode = static_cast<uint32_t>(get(r, ext_sb::JOURNAL_INODE));
    sb.journal.has_journal = (sb.feature_compat & EXT_COMPAT_HAS_JOURNAL) != 0;
    sb.journal.inode = sb.journal_inode;
    if ((sb.feature_compat & EXT_COMPAT_SPARSE_SUPER2) != 0)
        sb.backup_groups = {get(r, ext_sb::BACKUP_BGS_0), get(r, ext_sb::BACKUP_BGS_1)};
    // s_jnl_backup_type 1: s_jnl_blocks holds the journal inode's block map and size.
    if (get(r, ext_sb::JOURNAL_BACKUP_TYPE) == 1) {
        std::array<uint32_t, ext_sb::JOURNAL_BLOCKS_WORDS> words{};
        for (size_t i = 0; i < words.size(); ++i) words[i] = r.le32(ext_sb::JOURNAL_BLOCKS_AT + 4 * i);
        sb.journal.blocks = words;
    }
    if (!r.ok()) return refuse("the ext superblock is cut short");
    return sb;
}

std::optional<std::string> ext_superblock_feature_fault(const ExtSuperblock& sb) {
    // An incompatible bit means that a reader not knowing it cannot interpret the volume, so a
    // single bit outside the known set is a fault.
    const uint64_t unknown = sb.feature_incompat & ~EXT_INCOMPAT_KNOWN;
    if (unknown != 0)
        return named("incompatible features", ext_sb::FEATURE_INCOMPAT) + " are " + hex32(sb.feature_incompat) +
               ", with bits " + hex32(unknown) + " that no ext volume has";
    if (sb.has_incompat(EXT_INCOMPAT_JOURNAL_DEV) || sb.has_incompat(EXT_INCOMPAT_COMPRESSION))
        return named("incompatible features", ext_sb::FEATURE_INCOMPAT) + " are " + hex32(sb.feature_incompat) +
               ", which " + (sb.has_incompat(EXT_INCOMPAT_JOURNAL_DEV) ? "make it a journal device, holding no files"
                                                                       : "ask for compression, which no ext volume has");
    return std::nullopt;
}

std::optional<std::string> ext_superblock_fault(ByteView bytes, const ExtSuperblock& sb) {
    FieldReader r(bytes);
    if (sb.has_ro_compat(EXT_RO_COMPAT_METADATA_CSUM)) {
        const uint64_t stored = get(r, ext_sb::CHECKSUM);
        // The sum covers the bytes before the checksum field and not the field itself. If the
        // field cannot be read, no comparison is made, and the failed reader is reported further
        // down unless a feature fault is returned first.
        const auto summed = bytes.slice(0, ext_sb::CHECKSUM.at);
        if (r.ok() && summed) {
            const uint32_t sum = ext_crc32c(0xFFFFFFFFu, *summed);
            if (sum != stored)
                return named("checksum", ext_sb::CHECKSUM) + " is " + hex32(stored) + ", but its bytes sum to " +
                       hex32(sum) + " (crc32c, the metadata_csum feature)";
        }
    }
    if (auto features = ext_superblock_feature_fault(sb)) return features;
    const uint64_t free_inodes = get(r, ext_sb::FREE_INODES_COUNT);
    uint64_t free_blocks = get(r, ext_sb::FREE_BLOCKS_COUNT_LO);
    if (sb.has_incompat(EXT_INCOMPAT_64BIT)) free_blocks |= get(r, ext_sb::FREE_BLOCKS_COUNT_HI) << 32;
    if (!r.ok()) return std::string("the ext superblock is cut short");
    if (free_inodes > sb.inodes_count)
        return named("free inode count", ext_sb::FREE_INODES_COUNT) + " is " + std::to_string(free_inodes) +
               ", above its inode count (s_inodes_count) of " + std::to_string(sb.inodes_count);
    // Measured against the stated count, since the free count was written beside it; the lowered
    // count could fault a superblock whose block count was just reconciled.
    if (free_blocks > sb.stated_blocks_count)
        return named("free block count", "s_free_blocks_count") + " is " + std::to_string(free_blocks) +
               ", above its block count (s_blocks_count) of " + std::to_string(sb.stated_blocks_count);
    return std::nullopt;
}

std::optional<std::string> ext_geometry_fault(const ExtSuperblock& sb) {
    const uint64_t table = sb.descriptor_table_blocks();
    const bool meta_bg = sb.has_incompat(EXT_INCOMPAT_META_BG);
    // Equality is allowed: then no group reaches the first meta group and the plain table covers
    // them all.
    if (meta_bg && sb.first_meta_bg > table)
        return named("first meta block group", ext_sb::FIRST_META_BG) + " is " + std::to_string(sb.first_meta_bg) +
               ", past the " + std::to_string(table) + " group descriptor blocks of its " +
               std::to_string(sb.group_count) + " groups; the group descriptors cannot be found";
    // The superblock and the descriptor table beside it open the first group; under
    // META_BG that table covers only the groups before the first meta group.
    const uint64_t primary = meta_bg ? sb.first_meta_bg : table;
    // One block is taken off for the superblock. The first group may be the only one and shorter
    // than the rest: 100 blocks with first data block 1 leave min(8192, 99) - 1 = 98. The result
    // cannot wrap, as both operands of the minimum are at least 1 after parsing.
    const uint64_t room = std::min(sb.blocks_per_group, sb.blocks_count - sb.first_data_block) - 1;
    if (primary <= room) return std::nullopt;
    const std::string fits =
        " group descriptor blocks, which do not fit in the " + std::to_string(room + 1) + " blocks of the first group";
    if (meta_bg)
        return named("first meta block group", ext_sb::FIRST_META_BG) + " is " + std::to_string(sb.first_meta_bg) +
               ", which asks for " + std::to_string(primary) + fits;
    return "The ext superblock's block count (s_blocks_count) makes " + std::to_string(sb.group_count) +
           " groups, with " + std::to_string(primary) + fits;
}

std::optional<std::string> ext_block_count_note(const ExtSuperblock& sb) {
    // The counts differ only when take_inode_count_groups lowered the block count, so an
    // unadjusted volume gets no note.
    if (sb.stated_blocks_count == sb.blocks_count) return std::nullopt;
    return "The ext superblock's block count (s_blocks_count) claims " + std::to_string(sb.stated_blocks_count) +
           " blocks in " + std::to_string(groups_of(sb, sb.stated_blocks_count)) +
           " groups, but its inode count (s_inodes_count) makes " + std::to_string(sb.group_count) +
           " groups; the scan takes their " + std::to_string(sb.blocks_count) + " blocks";
}

Result<ExtSuperblock> parse_ext_superblock(ByteView bytes, std::optional<uint64_t> source_bytes) {
    // A refusal from the field parser is returned as it is, so the geometry test sees only sizes
    // it can divide by.
    const ExtSuperblock sb = TRY(parse_ext_superblock_fields(bytes, source_bytes));
    if (auto fault = ext_geometry_fault(sb)) return refuse(std::move(*fault));
    return sb;
}

std::string_view ext_family_name(const ExtSuperblock& sb) {
    // The order decides: an ext4 volume usually has a journal too, so testing the journal first
    // would name it ext3. A volume with neither extents nor the 64-bit feature is named by its
    // journal alone.
    if ((sb.feature_incompat & (EXT_INCOMPAT_EXTENTS | EXT_INCOMPAT_64BIT)) != 0) return "ext4";
    if ((sb.feature_compat & EXT_COMPAT_HAS_JOURNAL) != 0) return "ext3";
    return "ext2";
}

std::optional<ExtGroupDescriptor> parse_ext_group_descriptor(ByteView bytes, const ExtSuperblock& sb) {
    if (bytes.size() < 32) return std::nullopt;
    FieldReader r(bytes);
    ExtGroupDescriptor d;
    d.block_bitmap = r.le32(0);
    d.inode_bitmap = r.le32(4);
    d.inode_table = r.le32(8);
    d.flags = r.le16(18);
    // The high halves lie in the second 32 bytes and are joined only when the feature, the
    // descriptor size and the bytes given all allow it; otherwise the low halves stand alone. A
    // low half of 0x10 with a high half of 1 gives block 0x100000010.
    if (sb.has_incompat(EXT_INCOMPAT_64BIT) && sb.desc_size >= 64 && bytes.size() >= 64) {
        d.block_bitmap |= uint64_t{r.le32(32)} << 32;
        d.inode_bitmap |= uint64_t{r.le32(36)} << 32;
        d.inode_table |= uint64_t{r.le32(40)} << 32;
    }
    if (!r.ok()) return std::nullopt;
    return d;
}

}  // namespace vtr
