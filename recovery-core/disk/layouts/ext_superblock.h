#pragma once
// The ext2/3/4 superblock and group descriptors: one checked reading for the probe
// that names the volume and for every ext reader, so no reader sizes a buffer or
// a loop by a field nobody checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

inline constexpr uint64_t EXT_SUPERBLOCK_START = 1024;
inline constexpr uint64_t EXT_SUPERBLOCK_BYTES = 1024;
inline constexpr uint16_t EXT_MAGIC = 0xEF53;

// A superblock field as written: its name, its offset and its width (1, 2 or 4 bytes).
// Every reader of the superblock takes its offsets from these, and names a field by
// the name here.
struct ExtSuperblockField {
    std::string_view name;
    size_t at;
    size_t width;
};
namespace ext_sb {
inline constexpr ExtSuperblockField INODES_COUNT{"s_inodes_count", 0x0, 4};
inline constexpr ExtSuperblockField BLOCKS_COUNT_LO{"s_blocks_count_lo", 0x4, 4};
inline constexpr ExtSuperblockField FREE_BLOCKS_COUNT_LO{"s_free_blocks_count_lo", 0xC, 4};
inline constexpr ExtSuperblockField FREE_INODES_COUNT{"s_free_inodes_count", 0x10, 4};
inline constexpr ExtSuperblockField FIRST_DATA_BLOCK{"s_first_data_block", 0x14, 4};
inline constexpr ExtSuperblockField LOG_BLOCK_SIZE{"s_log_block_size", 0x18, 4};
inline constexpr ExtSuperblockField LOG_CLUSTER_SIZE{"s_log_cluster_size", 0x1C, 4};
inline constexpr ExtSuperblockField BLOCKS_PER_GROUP{"s_blocks_per_group", 0x20, 4};
inline constexpr ExtSuperblockField INODES_PER_GROUP{"s_inodes_per_group", 0x28, 4};
inline constexpr ExtSuperblockField MAGIC{"s_magic", 0x38, 2};
inline constexpr ExtSuperblockField REVISION{"s_rev_level", 0x4C, 4};
inline constexpr ExtSuperblockField INODE_SIZE{"s_inode_size", 0x58, 2};
inline constexpr ExtSuperblockField BLOCK_GROUP_NR{"s_block_group_nr", 0x5A, 2};
inline constexpr ExtSuperblockField FEATURE_COMPAT{"s_feature_compat", 0x5C, 4};
inline constexpr ExtSuperblockField FEATURE_INCOMPAT{"s_feature_incompat", 0x60, 4};
inline constexpr ExtSuperblockField FEATURE_RO_COMPAT{"s_feature_ro_compat", 0x64, 4};
inline constexpr ExtSuperblockField JOURNAL_BACKUP_TYPE{"s_jnl_backup_type", 0xFD, 1};
inline constexpr ExtSuperblockField RESERVED_GDT_BLOCKS{"s_reserved_gdt_blocks", 0xCE, 2};
inline constexpr ExtSuperblockField JOURNAL_INODE{"s_journal_inum", 0xE0, 4};
inline constexpr ExtSuperblockField DESC_SIZE{"s_desc_size", 0xFE, 2};
inline constexpr ExtSuperblockField FIRST_META_BG{"s_first_meta_bg", 0x104, 4};
inline constexpr ExtSuperblockField BLOCKS_COUNT_HI{"s_blocks_count_hi", 0x150, 4};
// sparse_super2: the only two groups past group 0 that keep a backup (0 for none).
inline constexpr ExtSuperblockField BACKUP_BGS_0{"s_backup_bgs[0]", 0x24C, 4};
inline constexpr ExtSuperblockField BACKUP_BGS_1{"s_backup_bgs[1]", 0x250, 4};
inline constexpr ExtSuperblockField FREE_BLOCKS_COUNT_HI{"s_free_blocks_count_hi", 0x158, 4};
inline constexpr ExtSuperblockField CHECKSUM_TYPE{"s_checksum_type", 0x175, 1};
inline constexpr ExtSuperblockField CHECKSUM{"s_checksum", 0x3FC, 4};
// s_jnl_blocks: the journal inode's block map area (15 words), then the high and low
// halves of its size, which mkfs and tune2fs copy here.
inline constexpr size_t JOURNAL_BLOCKS_AT = 0x10C;
inline constexpr size_t JOURNAL_BLOCKS_WORDS = 17;
inline constexpr size_t UUID_AT = 0x68;  // s_uuid, 16 bytes
inline constexpr size_t UUID_BYTES = 16;
}  // namespace ext_sb

// The fields that say where a volume's groups, blocks, descriptors and inodes lie:
// a primary and a backup of one volume hold the same values in each.
inline constexpr ExtSuperblockField EXT_GEOMETRY_FIELDS[] = {
    ext_sb::INODES_COUNT,     ext_sb::BLOCKS_COUNT_LO,  ext_sb::FIRST_DATA_BLOCK,    ext_sb::LOG_BLOCK_SIZE,
    ext_sb::BLOCKS_PER_GROUP, ext_sb::INODES_PER_GROUP, ext_sb::INODE_SIZE,          ext_sb::DESC_SIZE,
    ext_sb::FIRST_META_BG,    ext_sb::BLOCKS_COUNT_HI,  ext_sb::RESERVED_GDT_BLOCKS,
};

// The field's value; nothing when the bytes are cut short before it.
std::optional<uint64_t> ext_superblock_field(ByteView bytes, const ExtSuperblockField& field);

// Feature bits the readers act on.
inline constexpr uint32_t EXT_COMPAT_HAS_JOURNAL = 0x4;
inline constexpr uint32_t EXT_COMPAT_SPARSE_SUPER2 = 0x200;
inline constexpr uint32_t EXT_INCOMPAT_COMPRESSION = 0x1;  // never implemented: no volume has it
inline constexpr uint32_t EXT_INCOMPAT_FILETYPE = 0x2;
inline constexpr uint32_t EXT_INCOMPAT_META_BG = 0x10;
inline constexpr uint32_t EXT_INCOMPAT_EXTENTS = 0x40;
inline constexpr uint32_t EXT_INCOMPAT_64BIT = 0x80;
inline constexpr uint32_t EXT_INCOMPAT_INLINE_DATA = 0x8000;
// Every incompatible feature an ext volume can carry (compression, file types,
// recovery, journal device, META_BG, extents, 64-bit, MMP, flex_bg, EA inodes,
// dirdata, checksum seed, large directories, inline data, encryption, casefold): a
// bit outside them is no feature, but damage.
inline constexpr uint32_t EXT_INCOMPAT_KNOWN = 0x3F7DF;
// A journal device holds another volume's journal, not files.
inline constexpr uint32_t EXT_INCOMPAT_JOURNAL_DEV = 0x8;
inline constexpr uint32_t EXT_RO_COMPAT_SPARSE_SUPER = 0x1;
inline constexpr uint32_t EXT_RO_COMPAT_GDT_CSUM = 0x10;
inline constexpr uint32_t EXT_RO_COMPAT_BIGALLOC = 0x200;
inline constexpr uint32_t EXT_RO_COMPAT_METADATA_CSUM = 0x400;

// Group descriptor flag: the group's block bitmap was never written (all free but
// the group's own metadata).
inline constexpr uint16_t EXT_BG_BLOCK_UNINIT = 0x2;

// Where the superblock says the volume's journal is: the has_journal flag, the
// journal's inode, and the copy of that inode's block map and size (s_jnl_blocks)
// when s_jnl_backup_type says it holds one.
struct ExtJournalFields {
    bool has_journal = false;
    uint32_t inode = 0;
    std::optional<std::array<uint32_t, ext_sb::JOURNAL_BLOCKS_WORDS>> blocks;
    bool operator==(const ExtJournalFields&) const = default;
};

struct ExtSuperblock {
    uint64_t block_size = 0;         // 1 KiB .. 64 KiB
    uint64_t blocks_count = 0;       // with the high half on 64-bit volumes; see stated_blocks_count
    // The block count as written. blocks_count differs from it only when the
    // written count makes more groups than the inode count does (a damaged high
    // half, most often): blocks_count then keeps the groups the inode count makes.
    uint64_t stated_blocks_count = 0;
    uint64_t first_data_block = 0;   // 1 on 1 KiB-block volumes, else 0
    uint64_t blocks_per_group = 0;   // 1 .. 8 x block_size
    uint64_t inodes_per_group = 0;   // one inode-table block's inodes .. 8 x block_size
    uint64_t inodes_count = 0;       // group_count x inodes_per_group
    uint64_t inode_size = 0;         // 128 on revision 0, else a power of two 128 .. block_size
    uint64_t desc_size = 0;          // 32, or 64 .. block_size on 64-bit volumes
    uint64_t group_count = 0;
    uint64_t reserved_gdt_blocks = 0;
    uint64_t first_meta_bg = 0;
    uint32_t journal_inode = 0;
    uint32_t feature_compat = 0;
    uint32_t feature_incompat = 0;
    uint32_t feature_ro_compat = 0;
    // s_backup_bgs, read on sparse_super2 volumes (the groups keeping a backup).
    std::array<uint64_t, 2> backup_groups{};
    ExtJournalFields journal;
    // The journal fields of the other copy (the sound backup in group 1 beside a
    // primary that stands), where they differ: what the journal reader falls back on
    // when the fields of the copy taken lead to no journal.
    std::optional<ExtJournalFields> other_journal;
    // The byte and group of that other copy, for the warnings that name it.
    uint64_t other_copy_at = 0;
    uint64_t other_copy_group = 1;

    bool has_incompat(uint32_t bit) const { return (feature_incompat & bit) != 0; }
    bool has_ro_compat(uint32_t bit) const { return (feature_ro_compat & bit) != 0; }
    // Descriptors may say a group's bitmaps were never written.
    bool has_uninit_groups() const {
        return has_ro_compat(EXT_RO_COMPAT_GDT_CSUM) || has_ro_compat(EXT_RO_COMPAT_METADATA_CSUM);
    }
    // First block of group g (saturating; callers stay below group_count).
    uint64_t group_first_block(uint64_t group) const;
    // Whether group g holds a superblock backup and a copy of the descriptor table:
    // every group without sparse_super, groups 0, 1 and the powers of 3, 5 and 7
    // with it, group 0 and the groups s_backup_bgs names with sparse_super2.
    bool group_has_superblock(uint64_t group) const;
    // Blocks of the primary descriptor table (without the reserved growth blocks).
    uint64_t descriptor_table_blocks() const;
    // Byte offset of group g's descriptor, following META_BG placement when set.
    uint64_t descriptor_offset(uint64_t group) const;
    // Byte offset of the copy of group g's descriptor that mkfs and resizes keep in
    // group 1 (under META_BG, in the second group of the descriptor's meta group);
    // nothing when the volume has no such group.
    std::optional<uint64_t> descriptor_copy_offset(uint64_t group) const;
    // Blocks at the start of group g taken by its superblock backup and by
    // descriptor blocks: the whole table and its reserved growth blocks beside a
    // superblock, or under META_BG one descriptor block in the first, second and
    // last group of each meta group.
    uint64_t group_header_blocks(uint64_t group) const;
};

// The magic and the feature words alone: what names an ext volume even when the
// rest of the superblock is out of format. Nothing without the magic.
struct ExtSuperblockFeatures {
    uint32_t compat = 0;
    uint32_t incompat = 0;
    uint32_t ro_compat = 0;
};
std::optional<ExtSuperblockFeatures> parse_ext_superblock_features(ByteView bytes);

// Why the scan does not read a volume of this kind, when it is one: a volume that
// allocates in clusters of several blocks (bigalloc) keeps bitmaps of clusters and
// more blocks a group than a bitmap block has bits. Nothing for the kinds it reads.
std::optional<std::string> ext_unread_kind(ByteView bytes);

// What the superblock's own checks find wrong beyond its format (which
// parse_ext_superblock checks): its checksum where metadata_csum keeps one, an
// incompatible feature bit no ext volume has (or the journal-device kind, which
// holds no files), free block or inode counts above the totals. Nothing when it
// passes: a superblock that passes stands against any backup that disagrees.
std::optional<std::string> ext_superblock_fault(ByteView bytes, const ExtSuperblock& sb);

// The checks of ext_superblock_fault that the superblock's layout fails itself: its
// incompatible features, which say how the volume is read. The others (checksum,
// free counts) fail as well when only a field nothing places changed, so a copy
// failing only those may still describe the volume.
std::optional<std::string> ext_superblock_feature_fault(const ExtSuperblock& sb);

// The 1,024-byte superblock's fields, checked for format: magic 0xEF53, log block
// size at most 6, inode and descriptor sizes in format, a non-zero block count with
// the first data block inside it, blocks per group between 1 and 8 x block size,
// inodes per group between one inode-table block's and 8 x block size, and as many
// inodes as the groups hold. Anything else (a kind the scan does not read included)
// is UnsupportedFileSystem whose text names the field. A block count making more
// groups than the inode count, where it runs past the source's `source_bytes` (or
// the length is not known), is taken back to the inode count's groups (its low half
// alone when that agrees): the damage a failing disk leaves in the high half. The
// group geometry is not checked here.
Result<ExtSuperblock> parse_ext_superblock_fields(ByteView bytes, std::optional<uint64_t> source_bytes = std::nullopt);

// Why the superblock's groups cannot be placed, naming the field: a first meta
// block group past the descriptor table, or a descriptor table that does not fit
// in the first group or in the volume. Nothing when the geometry holds.
std::optional<std::string> ext_geometry_fault(const ExtSuperblock& sb);

// The warning a scan gives when the block count was taken back to the inode
// count's groups; nothing when the count is as written.
std::optional<std::string> ext_block_count_note(const ExtSuperblock& sb);

// The fields checked, then the geometry: a superblock every ext reader can work
// from. A geometry fault is UnsupportedFileSystem too, naming the field.
Result<ExtSuperblock> parse_ext_superblock(ByteView bytes, std::optional<uint64_t> source_bytes = std::nullopt);

// "ext2", "ext3" (a journal) or "ext4" (extents, 64-bit, flex_bg or other ext4 features).
std::string_view ext_family_name(const ExtSuperblock& sb);

struct ExtGroupDescriptor {
    uint64_t block_bitmap = 0;
    uint64_t inode_bitmap = 0;
    uint64_t inode_table = 0;
    uint16_t flags = 0;
};

// One descriptor of `desc_size` bytes; the high halves count only on 64-bit
// volumes whose descriptors hold them. Nothing when the bytes are too short.
std::optional<ExtGroupDescriptor> parse_ext_group_descriptor(ByteView bytes, const ExtSuperblock& sb);

}  // namespace vtr
