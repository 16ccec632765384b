#pragma once
// The small on-disk records the ext readers decode, each declared once with its
// field offsets and read through FieldReader: directory entries, extent-tree nodes,
// in-inode extended attributes and JBD2 journal blocks (big-endian). The
// superblock and group descriptors live in disk/layouts/ext_superblock.h, the
// inode in ext_inode.h.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/byte_view.h"
#include "util/field_reader.h"

namespace vtr {

inline constexpr size_t EXT_DIR_ENTRY_HEADER = 8;
// On volumes with metadata checksums every leaf directory block ends in a 12-byte
// record of inode 0 and name length 0 whose type byte is 0xDE, then its checksum.
inline constexpr uint16_t EXT_DIR_TAIL_BYTES = 12;
inline constexpr uint8_t EXT_DIR_TAIL_TYPE = 0xDE;

// Directory entry: an 8-byte header, then the name.
struct ExtDirEntry {
    uint32_t inode = 0;     // 0x00 (0: an unused record)
    uint16_t rec_len = 0;   // 0x04: bytes to the next entry
    uint8_t name_len = 0;   // 0x06
    uint8_t file_type = 0;  // 0x07 (with the filetype feature)
    ByteView name;          // 0x08: name_len bytes, clamped to the bytes there
};

// The entry at `at` of a directory block or inline area; nothing when its header
// does not fit. Inline: the walk decodes every 4-byte step of slack through it.
inline std::optional<ExtDirEntry> parse_ext_dir_entry(ByteView bytes, size_t at) {
    FieldReader r(bytes);
    ExtDirEntry e;
    e.inode = r.le32(at);
    e.rec_len = r.le16(at + 4);
    e.name_len = r.u8(at + 6);
    e.file_type = r.u8(at + 7);
    if (!r.ok()) return std::nullopt;
    e.name = bytes.clamp(at + EXT_DIR_ENTRY_HEADER, e.name_len);
    return e;
}

inline constexpr uint16_t EXT_EXTENT_MAGIC = 0xF30A;
inline constexpr size_t EXT_EXTENT_RECORD_BYTES = 12;

// Extent-tree node header, 12 bytes; its entries follow.
struct ExtExtentHeader {
    uint16_t magic = 0;    // 0x00
    uint16_t entries = 0;  // 0x02
    uint16_t depth = 0;    // 0x06 (0: the entries are leaves)
};

// A leaf: `length` blocks from `start`; above 32,768 the extent is unwritten.
struct ExtExtentLeaf {
    uint32_t logical = 0;  // 0x00
    uint16_t length = 0;   // 0x04
    uint64_t start = 0;    // 0x06 high 16 bits, 0x08 low 32 bits
};

// An index entry: the node at `child` covers the blocks from `logical` on.
struct ExtExtentIndex {
    uint32_t logical = 0;  // 0x00
    uint64_t child = 0;    // 0x04 low 32 bits, 0x08 high 16 bits
};

std::optional<ExtExtentHeader> parse_ext_extent_header(ByteView node);
// Entry i of a node (after its header); nothing when it lies past the bytes.
std::optional<ExtExtentLeaf> parse_ext_extent_leaf(ByteView node, size_t i);
std::optional<ExtExtentIndex> parse_ext_extent_index(ByteView node, size_t i);

// In-inode extended attribute entry, 16 bytes, then the name.
struct ExtXattrEntry {
    uint8_t name_len = 0;       // 0x00
    uint8_t name_index = 0;     // 0x01 (7: "system.")
    uint16_t value_offset = 0;  // 0x02, from the first entry
    uint32_t value_inode = 0;   // 0x04 (non-zero: the value lives in that inode)
    uint32_t value_size = 0;    // 0x08
    ByteView name;              // 0x10
};
inline constexpr size_t EXT_XATTR_ENTRY_BYTES = 16;

// The entry at `at`; nothing when its 16 bytes or its name do not fit.
std::optional<ExtXattrEntry> parse_ext_xattr_entry(ByteView entries, size_t at);

// JBD2 block header, 12 bytes, big-endian, at the start of every journal
// metadata block.
struct Jbd2Header {
    uint32_t magic = 0;     // 0x00
    uint32_t type = 0;      // 0x04
    uint32_t sequence = 0;  // 0x08
};
std::optional<Jbd2Header> parse_jbd2_header(ByteView block);

// JBD2 superblock fields after the header.
struct Jbd2Superblock {
    Jbd2Header header;
    uint32_t block_size = 0;         // 0x0C
    uint32_t max_length = 0;         // 0x10: journal blocks
    uint32_t first = 0;              // 0x14: first block of the log
    uint32_t sequence = 0;           // 0x18: oldest transaction still needed
    uint32_t incompat_features = 0;  // 0x28 (version 2 only)
};
std::optional<Jbd2Superblock> parse_jbd2_superblock(ByteView block);

}  // namespace vtr
