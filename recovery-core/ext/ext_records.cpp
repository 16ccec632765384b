/*
 * Decodes extent nodes, attribute entries and journal blocks from raw bytes at fixed offsets,
 * little-endian except for the big-endian journal. Each parser does its reads first and tests the
 * reader once at the end, so a record cut short gives nothing rather than half-filled fields.
 * Magic numbers, entry counts and block ranges are passed on unchecked, which leaves those tests
 * to the caller.
 */
#include "ext/ext_records.h"

namespace vtr {
namespace {

constexpr uint32_t JBD2_SUPERBLOCK_V2 = 4;

}  // namespace

std::optional<ExtExtentHeader> parse_ext_extent_header(ByteView node) {
    FieldReader r(node);
    ExtExtentHeader h;
    h.magic = r.le16(0);
    h.entries = r.le16(2);
    h.depth = r.le16(6);
    if (!r.ok()) return std::nullopt;
    return h;
}

std::optional<ExtExtentLeaf> parse_ext_extent_leaf(ByteView node, size_t i) {
    // The added 1 skips the node header, which is as long as one record: entry 0 starts at byte
    // 12, entry 2 at byte 36.
    const size_t at = EXT_EXTENT_RECORD_BYTES * (i + 1);
    FieldReader r(node);
    ExtExtentLeaf e;
    e.logical = r.le32(at);
    e.length = r.le16(at + 4);
    e.start = (uint64_t{r.le16(at + 6)} << 32) | r.le32(at + 8);
    if (!r.ok()) return std::nullopt;
    return e;
}

std::optional<ExtExtentIndex> parse_ext_extent_index(ByteView node, size_t i) {
    const size_t at = EXT_EXTENT_RECORD_BYTES * (i + 1);
    FieldReader r(node);
    ExtExtentIndex e;
    (void)r.bytes(at, EXT_EXTENT_RECORD_BYTES);  // the record is whole, its last two bytes unused
    e.logical = r.le32(at);
    // The low half comes first here, the reverse of a leaf: high 1 and low 0x10 give block
    // 0x100000010.
    e.child = (uint64_t{r.le16(at + 8)} << 32) | r.le32(at + 4);
    if (!r.ok()) return std::nullopt;
    return e;
}

std::optional<ExtXattrEntry> parse_ext_xattr_entry(ByteView entries, size_t at) {
    FieldReader r(entries);
    ExtXattrEntry e;
    e.name_len = r.u8(at);
    e.name_index = r.u8(at + 1);
    e.value_offset = r.le16(at + 2);
    e.value_inode = r.le32(at + 4);
    e.value_size = r.le32(at + 8);
    // The name is a view into `entries`, so it is valid only while those bytes are.
    e.name = r.bytes(at + EXT_XATTR_ENTRY_BYTES, e.name_len);
    if (!r.ok()) return std::nullopt;
    return e;
}

std::optional<Jbd2Header> parse_jbd2_header(ByteView block) {
    FieldReader r(block);
    const Jbd2Header h{r.be32(0), r.be32(4), r.be32(8)};
    if (!r.ok()) return std::nullopt;
    return h;
}

std::optional<Jbd2Superblock> parse_jbd2_superblock(ByteView block) {
    const auto header = parse_jbd2_header(block);
    if (!header) return std::nullopt;
    FieldReader r(block);
    Jbd2Superblock sb;
    sb.header = *header;
    sb.block_size = r.be32(12);
    sb.max_length = r.be32(16);
    sb.first = r.be32(20);
    sb.sequence = r.be32(24);
    // For other header types the features stay 0, whatever bytes 40 to 43 hold.
    if (header->type == JBD2_SUPERBLOCK_V2) sb.incompat_features = r.be32(40);
    if (!r.ok()) return std::nullopt;
    return sb;
}

}  // namespace vtr
