#pragma once
// Hand-made sectors for what no tool writes: hostile sizes, GPT limits, EBR loops.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vtr::test {

inline void put_le(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t width) {
    if (b.size() < at + width) b.resize(at + width);
    for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_text(std::vector<uint8_t>& b, size_t at, std::string_view text) {
    if (b.size() < at + text.size()) b.resize(at + text.size());
    std::memcpy(b.data() + at, text.data(), text.size());
}
inline void put_signature(std::vector<uint8_t>& b, size_t sector_at) {
    put_le(b, sector_at + 510, 0xAA55, 2);
}

// MBR or EBR entry `slot` (0..3) of the sector at `sector_at`.
inline void put_mbr_entry(std::vector<uint8_t>& b, size_t sector_at, int slot, uint8_t type, uint32_t start,
                          uint32_t count, uint8_t status = 0) {
    const size_t at = sector_at + 446 + 16 * static_cast<size_t>(slot);
    put_le(b, at, status, 1);
    put_le(b, at + 4, type, 1);
    put_le(b, at + 8, start, 4);
    put_le(b, at + 12, count, 4);
}

// A boot sector of the given kind at `at` (512 bytes, signature included).
inline void put_ntfs_boot(std::vector<uint8_t>& b, size_t at, uint16_t bytes_per_sector, uint64_t sectors) {
    put_text(b, at + 3, "NTFS    ");
    put_le(b, at + 11, bytes_per_sector, 2);
    put_le(b, at + 40, sectors, 8);
    put_signature(b, at);
}

inline void put_ext_superblock(std::vector<uint8_t>& b, size_t fs_at, uint32_t blocks, uint32_t log_block_size,
                               uint32_t compatible, uint32_t incompatible) {
    const size_t at = fs_at + 1024;
    put_le(b, at + 4, blocks, 4);
    put_le(b, at + 24, log_block_size, 4);
    put_le(b, at + 56, 0xEF53, 2);
    put_le(b, at + 92, compatible, 4);
    put_le(b, at + 96, incompatible, 4);
    // What the ext readers check besides: per-group counts, the first data block of
    // 1 KiB-block volumes, revision 0 (128-byte inodes), 64-byte descriptors on
    // 64-bit volumes, an inode count that fills the groups.
    put_le(b, at + 32, 8192u << log_block_size, 4);
    put_le(b, at + 40, 2048, 4);
    put_le(b, at + 20, log_block_size == 0 ? 1 : 0, 4);
    if ((incompatible & 0x80) != 0) put_le(b, at + 254, 64, 2);
    // Every group's inodes.
    const uint64_t per_group = uint64_t{8192} << (log_block_size & 63);
    const uint64_t data_blocks = blocks - (log_block_size == 0 && blocks > 0 ? 1 : 0);
    put_le(b, at + 0, (data_blocks + per_group - 1) / per_group * 2048, 4);
}

}  // namespace vtr::test
