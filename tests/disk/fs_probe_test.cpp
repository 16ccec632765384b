/*
 * Checks how the first bytes of a volume become a file-system name and byte size, and how such
 * names are compared. The builders lay out single 512-byte sectors in memory for
 * classify_boot_sector, while the probe tests wrap whole buffers in a MemorySource so that limits
 * and failed reads come into play. A recognised name with unusable geometry still gives a result,
 * only without a size. The last test covers the name helpers, which need no sector at all.
 */
#include "disk/fs_probe.h"

#include <gtest/gtest.h>

#include "disk/fs_names.h"
#include "sector_bytes.h"

namespace vtr {
namespace {

using test::put_le;
using test::put_text;

// An empty label leaves its bytes zero, so a case can put a type string at byte 54, at byte 82 or
// at neither. The 16-bit count at byte 19 and the 32-bit count at byte 32 are both written: with 0
// and 80000 the size comes from the second, 80000 * 512 = 40960000.
Bytes fat_sector(std::string_view label_at_54, std::string_view label_at_82, uint16_t bps, uint16_t small_count,
                 uint32_t large_count) {
    Bytes s(512);
    if (!label_at_54.empty()) put_text(s, 54, label_at_54);
    if (!label_at_82.empty()) put_text(s, 82, label_at_82);
    put_le(s, 11, bps, 2);
    put_le(s, 19, small_count, 2);
    put_le(s, 32, large_count, 4);
    test::put_signature(s, 0);
    return s;
}

// The sector size is stored as a power of two: shift 12 and length 1000 give 1000 * 4096 = 4096000
// bytes. Shift 13 keeps the name but loses the size.
Bytes exfat_sector(uint8_t shift, uint64_t length) {
    Bytes s(512);
    put_text(s, 3, "EXFAT   ");
    put_le(s, 72, length, 8);
    put_le(s, 108, shift, 1);
    test::put_signature(s, 0);
    return s;
}

Bytes ntfs_sector(uint16_t bps, uint64_t sectors) {
    Bytes s(512);
    test::put_ntfs_boot(s, 0, bps, sectors);
    return s;
}

TEST(FsProbe, ClassifiesBootSectors) {
    const std::optional<uint64_t> none;
    Bytes unsigned_ntfs = ntfs_sector(512, 2048);
    // Breaks the 0x55AA pair while the rest stays a valid NTFS sector, so the missing signature
    // alone must cause the refusal.
    unsigned_ntfs[510] = 0;
    struct Case { const char* name; Bytes sector; std::optional<ProbeResult> expected; };
    // Sizes are bytes per sector times sectors, as in 512 * 2048 = 1048576. A product beyond 64
    // bits, such as 4096 * (UINT64_MAX / 2), must give no size rather than a wrapped one.
    const Case cases[] = {
        {"ntfs", ntfs_sector(512, 2048), ProbeResult{"NTFS", 1048576}},
        {"ntfs without signature", unsigned_ntfs, std::nullopt},
        {"ntfs odd sector size", ntfs_sector(600, 2048), ProbeResult{"NTFS", none}},
        {"ntfs zero sectors", ntfs_sector(4096, 0), ProbeResult{"NTFS", none}},
        {"ntfs size overflows", ntfs_sector(4096, UINT64_MAX / 2), ProbeResult{"NTFS", none}},
        {"exfat", exfat_sector(12, 1000), ProbeResult{"exFAT", 4096000}},
        {"exfat empty length", exfat_sector(9, 0), ProbeResult{"exFAT", none}},
        {"exfat bad shift", exfat_sector(13, 1000), ProbeResult{"exFAT", none}},
        {"fat32 large count", fat_sector("", "FAT32   ", 512, 0, 80000), ProbeResult{"FAT32", 40960000}},
        {"fat16", fat_sector("FAT16   ", "", 512, 20000, 0), ProbeResult{"FAT16", 10240000}},
        {"fat12", fat_sector("FAT12   ", "", 1024, 100, 0), ProbeResult{"FAT12", 102400}},
        {"fat1x", fat_sector("FAT1X", "", 512, 100, 0), ProbeResult{"FAT16", 51200}},
        {"fat bad sector size", fat_sector("FAT16   ", "", 500, 100, 0), ProbeResult{"FAT16", none}},
        {"fat no sectors", fat_sector("FAT16   ", "", 512, 0, 0), ProbeResult{"FAT16", none}},
        {"signature only", fat_sector("", "", 512, 0, 0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_boot_sector(c.sector), c.expected) << c.name;
    // One byte short of a sector is refused even though the content is valid. The temporary sector
    // lives until the end of the full expression, so the view holds during the call.
    EXPECT_EQ(classify_boot_sector(ByteView(ntfs_sector(512, 1).data(), 511)), std::nullopt);
}

TEST(FsProbe, ClassifiesExtSuperblocks) {
    struct Case { uint32_t blocks, log, compat, incompat; ProbeResult expected; };
    // The block size is 1024 shifted left by log: 262144 blocks at log 2 are 262144 * 4096 =
    // 1073741824 bytes. Incompat 0x80 is enough for ext4, compat 0x4 without such a bit gives
    // ext3, and neither gives ext2. Log 7 or zero blocks leave the size out.
    const Case cases[] = {
        {262144, 2, 0x3C, 0x2C2, {"ext4", 1073741824}},
        {1000, 0, 0, 0x80, {"ext4", 1024000}},
        {1000, 0, 0x4, 0x2, {"ext3", 1024000}},
        {1000, 0, 0, 0x2, {"ext2", 1024000}},
        {1000, 7, 0, 0, {"ext2", std::nullopt}},
        {0, 2, 0, 0, {"ext2", std::nullopt}},
    };
    for (const auto& c : cases) {
        Bytes fs(2048);
        test::put_ext_superblock(fs, 0, c.blocks, c.log, c.compat, c.incompat);
        MemorySource source(fs);
        EXPECT_EQ(probe_filesystem_at(source, 0, fs.size()), c.expected) << c.blocks << " " << c.incompat;
    }
}

// The superblock read comes only after a readable, unrecognised first sector, and
// never past the limit.
TEST(FsProbe, ReadsTheSuperblockOnlyWhenItCan) {
    Bytes fs(2048);
    test::put_ext_superblock(fs, 0, 1000, 0, 0, 0x40);
    MemorySource source(fs);
    EXPECT_TRUE(probe_filesystem_at(source, 0, 2048).has_value());
    // The superblock starts at byte 1024, so this limit leaves 127 bytes of it; the next one is a
    // byte short of the first sector.
    EXPECT_FALSE(probe_filesystem_at(source, 0, 1151).has_value());
    EXPECT_FALSE(probe_filesystem_at(source, 0, 511).has_value());
    // Only 100 bytes remain before the limit, and adding a sector's 512 to this offset would wrap
    // around 64 bits.
    EXPECT_FALSE(probe_filesystem_at(source, UINT64_MAX - 100, UINT64_MAX).has_value());

    ProbeMiss miss = ProbeMiss::NotRecognised;
    // The limit allows this offset but the 2048-byte source does not, so the read itself fails and
    // miss must change from its starting value.
    EXPECT_FALSE(probe_filesystem_at(source, 4096, UINT64_MAX, &miss).has_value());
    EXPECT_EQ(miss, ProbeMiss::ReadFailed);
    Bytes half(1100);  // sector readable, superblock not
    MemorySource short_source(half);
    EXPECT_FALSE(probe_filesystem_at(short_source, 0, UINT64_MAX, &miss).has_value());
    EXPECT_EQ(miss, ProbeMiss::ReadFailed);
    Bytes blank(4096);
    MemorySource blank_source(blank);
    EXPECT_FALSE(probe_filesystem_at(blank_source, 0, 4096, &miss).has_value());
    // Both reads succeed on zeros, so the ReadFailed left by the previous call must be
    // overwritten.
    EXPECT_EQ(miss, ProbeMiss::NotRecognised);
}

TEST(FsNames, CanonicalFormsAndTests) {
    EXPECT_EQ(canonical_fs_name("fat-12"), "FAT12");
    EXPECT_EQ(canonical_fs_name("e x t 3"), "EXT3");
    EXPECT_EQ(canonical_fs_name("exfat"), "EXFAT");
    EXPECT_EQ(canonical_fs_name("\tFat_32\r\n\f"), "FAT32");
    EXPECT_EQ(canonical_fs_name("ReFS"), "REFS");

    // The family tests ignore case and separators, but is_ntfs_name ignores case only: "NT FS" is
    // supported and yet is not an NTFS name.
    struct Case { const char* name; bool supported, fat, exfat, ext, ntfs; };
    const Case cases[] = {
        {"NTFS", true, false, false, false, true},
        {"ntfs", true, false, false, false, true},
        {"NTFS-", true, false, false, false, false},
        {"NTFS ", true, false, false, false, false},
        {"NT FS", true, false, false, false, false},
        {"FAT", true, true, false, false, false},
        {"fat_16", true, true, false, false, false},
        {"FAT32", true, true, false, false, false},
        {"exFAT", true, false, true, false, false},
        {"Ext 4", true, false, false, true, false},
        {"ext2", true, false, false, true, false},
        {"ReFS", false, false, false, false, false},
        {"Unknown", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_supported_filesystem(c.name), c.supported) << c.name;
        EXPECT_EQ(is_fat_filesystem(c.name), c.fat) << c.name;
        EXPECT_EQ(is_exfat_filesystem(c.name), c.exfat) << c.name;
        EXPECT_EQ(is_ext_filesystem(c.name), c.ext) << c.name;
        EXPECT_EQ(is_ntfs_name(c.name), c.ntfs) << c.name;
    }
}

}  // namespace
}  // namespace vtr
