#pragma once
// One ext inode: the fields the scan reads (offsets beside them), its inline data,
// and where its slot lies (the group descriptor's 64-bit inode table).
#include <array>
#include <cstdint>
#include <optional>

#include "ext/ext_volume.h"
#include "util/byte_view.h"

namespace vtr {

inline constexpr uint16_t EXT_MODE_TYPE_MASK = 0xF000;
inline constexpr uint16_t EXT_MODE_DIRECTORY = 0x4000;
inline constexpr uint16_t EXT_MODE_REGULAR = 0x8000;
inline constexpr uint32_t EXT_FLAG_INDEX = 0x1000;         // hashed directory
inline constexpr uint32_t EXT_FLAG_EXTENTS = 0x80000;
inline constexpr uint32_t EXT_FLAG_INLINE_DATA = 0x10000000;
inline constexpr size_t EXT_INODE_MIN_BYTES = 128;
inline constexpr size_t EXT_BLOCK_AREA_BYTES = 60;
inline constexpr uint32_t EXT_ROOT_INODE = 2;

struct ExtInode {
    uint16_t mode = 0;        // 0x00
    uint64_t size = 0;        // 0x04, high half 0x6C (regular files only)
    uint16_t link_count = 0;  // 0x1A
    uint32_t dtime = 0;       // 0x14
    uint32_t flags = 0;       // 0x20
    std::array<uint8_t, EXT_BLOCK_AREA_BYTES> block{};  // 0x28: extent tree, pointers or inline bytes
    // The bytes of the in-inode "system.data" attribute (the rest of an inline file
    // or directory beyond the 60-byte area); empty when there is none.
    Bytes inline_tail;

    uint16_t type() const { return mode & EXT_MODE_TYPE_MASK; }
    bool is_directory() const { return type() == EXT_MODE_DIRECTORY; }
    bool is_regular() const { return type() == EXT_MODE_REGULAR; }
    // Linked and not deleted: a file's entry may not claim it.
    bool in_use() const { return link_count > 0 && dtime == 0; }
    bool has_inline_data() const { return (flags & EXT_FLAG_INLINE_DATA) != 0; }
    // An inline file's bytes (the 60-byte area, then the attribute), cut at its size.
    Bytes inline_data() const;
};

// One inode slot (at least 128 bytes); nothing when it is shorter.
std::optional<ExtInode> parse_ext_inode(ByteView slot);

// Byte offset of inode n's slot; nothing for n = 0, n past the inode count, or a
// group whose descriptor or inode table cannot be used.
std::optional<uint64_t> ext_inode_offset(ExtVolume& volume, uint64_t inode);

// Reads and parses inode n.
std::optional<ExtInode> read_ext_inode(ExtVolume& volume, uint64_t inode);

// Why inode n cannot be read, for a reader that cannot go on without it: the number
// outside the inode count, its group's descriptor (ExtVolume::descriptor_error), an
// inode table past the source's end, or the read that failed.
RecoveryError ext_inode_error(ExtVolume& volume, uint64_t inode);

// The file type of a directory entry's type byte as an inode mode type (0 when the
// byte says nothing).
uint16_t ext_entry_type_to_mode(uint8_t file_type);

}  // namespace vtr
