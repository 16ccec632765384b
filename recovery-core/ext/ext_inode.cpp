/*
 * Finds an inode's slot from its number and decodes the slot's bytes. inode_place does the
 * arithmetic for both ext_inode_offset and read_ext_inode, so the two agree on where a slot lies.
 * parse_ext_inode needs nothing but the bytes, which lets the journal code use it on old copies of
 * a slot. When a read fails, ext_inode_error goes through the same conditions again to say which
 * one was the cause.
 */
#include "ext/ext_inode.h"

#include <algorithm>
#include <cstring>

#include "ext/ext_records.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Marks the start of the attribute area inside an inode slot.
constexpr uint32_t XATTR_MAGIC = 0xEA020000;
// The name prefix is stored as this index, so "system.data" appears in the entry as index 7 with
// the name "data".
constexpr uint8_t XATTR_INDEX_SYSTEM = 7;

// The value of the in-inode extended attribute "system.data", which holds an
// inline file's or directory's bytes beyond the first 60.
Bytes find_system_data(ByteView slot) {
    FieldReader r(slot);
    // The attribute area follows the 128 base bytes and the extra fields, whose size is stored at
    // byte 128. With 32 extra bytes it starts at byte 160. A 128-byte slot has no such field, so
    // it yields no data.
    const size_t header = 128 + size_t{r.le16(128)};
    const uint32_t magic = r.le32(header);
    if (!r.ok() || magic != XATTR_MAGIC) return {};
    // Value offsets count from the first entry, just after the 4-byte magic, so both entries and
    // values are taken from this view.
    const ByteView entries = slot.tail(header + 4);
    for (size_t at = 0;;) {
        const auto e = parse_ext_xattr_entry(entries, at);
        if (!e) break;
        // An entry with all these fields zero ends the list.
        if (e->name_len == 0 && e->name_index == 0 && e->value_offset == 0 && e->value_inode == 0) break;
        // A nonzero value_inode means the value is kept in another inode and not in this slot, so
        // such an entry does not match.
        if (e->name_index == XATTR_INDEX_SYSTEM && e->name_len == 4 && e->name.equals_at(0, "data") &&
            e->value_inode == 0) {
            const auto value = entries.slice(e->value_offset, e->value_size);
            return value ? value->to_bytes() : Bytes{};
        }
        // Entries are aligned to 4 bytes: a length of 21 moves on by 24.
        at += (EXT_XATTR_ENTRY_BYTES + e->name_len + 3) & ~size_t{3};
    }
    return {};
}

}  // namespace

Bytes ExtInode::inline_data() const {
    Bytes out(block.begin(), block.end());
    out.insert(out.end(), inline_tail.begin(), inline_tail.end());
    // Cuts only. When the size claims more than the area and attribute hold, the result is shorter
    // than the size.
    if (out.size() > size) out.resize(static_cast<size_t>(size));
    return out;
}

std::optional<ExtInode> parse_ext_inode(ByteView slot) {
    if (slot.size() < EXT_INODE_MIN_BYTES) return std::nullopt;
    FieldReader r(slot);
    ExtInode inode;
    inode.mode = r.le16(0);
    inode.size = r.le32(4);
    const uint32_t size_high = r.le32(108);
    // Directories use the field at 108 for something else, so its value must not enter their size.
    // For a regular file, a high half of 1 and a low half of 0 make 4 GiB.
    if (inode.is_regular()) inode.size |= uint64_t{size_high} << 32;
    inode.dtime = r.le32(20);
    inode.link_count = r.le16(26);
    inode.flags = r.le32(32);
    const ByteView block = r.bytes(40, EXT_BLOCK_AREA_BYTES);
    if (!r.ok()) return std::nullopt;
    std::memcpy(inode.block.data(), block.data(), EXT_BLOCK_AREA_BYTES);
    if (inode.has_inline_data()) inode.inline_tail = find_system_data(slot);
    return inode;
}

namespace {

// Where inode n's slot lies: the inode table's first block and the slot's place in it.
struct InodePlace {
    uint64_t table = 0;
    uint64_t within = 0;
};

// Inode numbers start at 1. With 8192 inodes per group, inode 12 is index 11 of group 0 and inode
// 8193 is index 0 of group 1; at 256 bytes per inode, index 11 lies at byte 2816 of its table.
std::optional<InodePlace> inode_place(ExtVolume& volume, uint64_t inode) {
    const ExtSuperblock& sb = volume.sb();
    if (inode == 0 || inode > sb.inodes_count) return std::nullopt;
    const uint64_t group = (inode - 1) / sb.inodes_per_group;
    const uint64_t index = (inode - 1) % sb.inodes_per_group;
    const auto descriptor = volume.descriptor(group);
    if (!descriptor || !volume.valid_block(descriptor->inode_table)) return std::nullopt;
    return InodePlace{descriptor->inode_table, index * sb.inode_size};
}

}  // namespace

std::optional<uint64_t> ext_inode_offset(ExtVolume& volume, uint64_t inode) {
    const auto place = inode_place(volume, inode);
    if (!place) return std::nullopt;
    uint64_t offset = 0;
    // A damaged descriptor can give a huge table block, so an overflowing product or sum returns
    // nothing instead of a wrapped offset.
    if (!checked_mul(place->table, volume.sb().block_size, offset) || !checked_add(offset, place->within, offset))
        return std::nullopt;
    return offset;
}

std::optional<ExtInode> read_ext_inode(ExtVolume& volume, uint64_t inode) {
    const auto place = inode_place(volume, inode);
    if (!place) return std::nullopt;
    const ExtSuperblock& sb = volume.sb();
    const auto slot = volume.read_inode_table(place->table, sb.inodes_per_group * sb.inode_size, place->within,
                                              static_cast<size_t>(sb.inode_size));
    if (!slot) return std::nullopt;
    return parse_ext_inode(*slot);
}

// Call it after a failed read. The checks run from the number to the descriptor to the table's
// place, and the first that fails names the cause; if all hold, the read itself is blamed.
RecoveryError ext_inode_error(ExtVolume& volume, uint64_t inode) {
    const ExtSuperblock& sb = volume.sb();
    const std::string named = "inode " + std::to_string(inode);
    if (inode == 0 || inode > sb.inodes_count)
        return RecoveryError::unsupported_file_system(named + " lies outside the volume's " + std::to_string(sb.inodes_count) +
                                      " inodes (s_inodes_count)");
    const uint64_t group = (inode - 1) / sb.inodes_per_group;
    const auto descriptor = volume.descriptor(group);
    // Comes before the range check because a table block from a damaged field would make the later
    // messages misleading.
    if (!descriptor || volume.descriptor_damaged(group, &ExtGroupDescriptor::inode_table))
        return volume.descriptor_error(group, &ExtGroupDescriptor::inode_table);
    const std::string table = "the inode table of group " + std::to_string(group) + " (bg_inode_table) at block " +
                              std::to_string(descriptor->inode_table);
    if (!volume.valid_block(descriptor->inode_table))
        return RecoveryError::unsupported_file_system(named + " lies in " + table + ", past the " +
                                      std::to_string(volume.block_limit()) + " blocks the source holds");
    return RecoveryError::io("cannot read " + named + " in " + table);
}

// The results are type bits only, comparable with ExtInode::type(). An unknown byte gives 0, which
// is neither a directory nor a regular file.
uint16_t ext_entry_type_to_mode(uint8_t file_type) {
    switch (file_type) {
    case 1: return EXT_MODE_REGULAR;
    case 2: return EXT_MODE_DIRECTORY;
    case 3: return 0x2000;  // character device
    case 4: return 0x6000;  // block device
    case 5: return 0x1000;  // FIFO
    case 6: return 0xC000;  // socket
    case 7: return 0xA000;  // symbolic link
    default: return 0;
    }
}

}  // namespace vtr
