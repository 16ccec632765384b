// A superblock whose block count claims far more groups than the source holds (a
// META_BG volume copied only in part): the readers ask only for the groups the
// source holds, so the claim costs no reads and no memory beyond them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/byte_source.h"
#include "ext/ext_allocation.h"
#include "ext/ext_volume.h"
#include "ext/ext_walk.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"

namespace vtr {
namespace {

// Counts the requests that reach the bytes.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteView bytes) : inner_(bytes) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        ++reads;
        return inner_.read_exact(offset, out);
    }
    std::optional<uint64_t> length() const override { return inner_.length(); }
    uint64_t reads = 0;

private:
    MemorySource inner_;
};

TEST(ClaimedGroups, GroupsPastTheSourceAreNeverAsked) {
    VTR_REQUIRE_FIXTURE(image, "ext4-metabg.img");
    std::vector<uint8_t> bytes = test::read_file_bytes(image);
    // A truncated copy of a volume of 16,777,215 groups of 1,024 blocks, 256 inodes
    // each: s_blocks_count_lo (0x4) and _hi (0x150), s_inodes_count (0x0); and the
    // low byte of s_first_meta_bg (0x104), which such a volume's table can hold.
    // (A block count its inode count does not bear out is taken back to the inode
    // count's groups, so the claim here is a consistent one.) The backup superblocks
    // (group 1 at block 1,025 and the further groups sparse_super keeps) hold the
    // same, as copies of such a volume's would: a backup that disagrees would be
    // taken instead.
    const uint64_t groups = (uint64_t{1} << 24) - 1;
    const uint64_t blocks = 1 + groups * 1024;
    for (const size_t superblock : {size_t{EXT_SUPERBLOCK_START}, size_t{1025 * 1024}, size_t{3073 * 1024},
                                    size_t{5121 * 1024}, size_t{7169 * 1024}, size_t{9217 * 1024},
                                    size_t{25601 * 1024}, size_t{27649 * 1024}, size_t{50177 * 1024}}) {
        ASSERT_EQ(bytes[superblock + 0x38] | bytes[superblock + 0x39] << 8, 0xEF53) << superblock;
        const auto put32 = [&](size_t at, uint64_t value) {
            for (size_t i = 0; i < 4; ++i) bytes[superblock + at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put32(0x4, blocks & 0xFFFFFFFF);
        put32(0x150, blocks >> 32);
        put32(0x0, groups * 256);
        bytes[superblock + 0x104] = 0xFF;
    }
    CountingSource source{ByteView(bytes)};
    const auto sb = read_ext_superblock(source);
    ASSERT_TRUE(sb.has_value());
    ASSERT_EQ(sb->group_count, groups);
    ExtVolume volume(source, *sb, bytes.size());
    // 64 MiB of 1 KiB blocks in groups of 1,024 blocks.
    EXPECT_EQ(volume.group_limit(), 64u);

    source.reads = 0;
    const auto map = build_ext_allocation_map(volume, bytes.size());
    if (!map) {
        // A group it could not read is one of those the source holds.
        const std::string& detail = map.error().detail;
        EXPECT_LT(std::stoull(detail.substr(detail.rfind(' ') + 1)), 64u) << detail;
    }
    std::vector<std::string> warnings;
    (void)walk_ext_volume(volume, std::nullopt, warnings);
    // A descriptor and a bitmap or so for each of the 64 groups, and the walk's own.
    EXPECT_LT(source.reads, 2000u);
}

}  // namespace
}  // namespace vtr
