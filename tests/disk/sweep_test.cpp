/*
 * Runs the file system sweep over in-memory disks with hand-made boot sectors and compares the
 * finds it returns. A call gets the source, the disk's size, whether that size is known, the
 * entries a partition table already gave, and a cancel flag. Finds and table entries both move the
 * sweep past what they cover, so the boot sectors are placed to show which are probed and which
 * are jumped. The last test turns a find and its disk into a volume record.
 */
#include <gtest/gtest.h>

#include "disk/partition_listing.h"
#include "sector_bytes.h"

namespace vtr {
namespace {

constexpr uint64_t MiB = 1048576;

// Each pair is a byte offset and a count of 512-byte sectors. An offset must leave room for 512
// bytes before disk_bytes, or put_ntfs_boot grows the buffer and the disk changes size.
Bytes disk_with_ntfs_at(size_t disk_bytes, std::initializer_list<std::pair<size_t, uint64_t>> finds) {
    Bytes d(disk_bytes);
    for (auto [at, sectors] : finds) test::put_ntfs_boot(d, at, 512, sectors);
    return d;
}

TEST(Sweep, ProbesEveryUncoveredMebibyteAndSkipsFinds) {
    // 1 sector at 1 MiB (kept at 512 bytes), 3 MiB at 2 MiB (skipped whole, so the
    // copy inside it at 3 MiB is not found), then one at 6 MiB.
    Bytes d = disk_with_ntfs_at(8 * MiB, {{MiB, 1}, {2 * MiB, 6144}, {3 * MiB, 1}, {6 * MiB, 100}});
    MemorySource source(d);
    auto finds = sweep_for_filesystems(source, d.size(), true, {}, new_cancel_flag());
    const std::vector<PartitionEntry> expected = {
        {"NTFS", MiB, 512}, {"NTFS", 2 * MiB, 3 * MiB}, {"NTFS", 6 * MiB, 51200}};
    EXPECT_EQ(finds, expected);
}

TEST(Sweep, TableEntriesAreJumpedToTheirRoundedEnd) {
    Bytes d = disk_with_ntfs_at(8 * MiB, {{2 * MiB, 1}, {5 * MiB, 1}});
    MemorySource source(d);
    // An entry from 32256 over 4.5 MiB covers 1 MiB..4 MiB and ends inside 4 MiB..5 MiB.
    const std::vector<PartitionEntry> table = {{"FAT32", 32256, 4 * MiB + MiB / 2}};
    // The entry ends at byte 4750848, which rounds up to 5242880 (5 MiB), the next probe. The boot
    // sector at 2 MiB lies inside the entry and is not reported.
    auto finds = sweep_for_filesystems(source, d.size(), true, table, new_cancel_flag());
    const std::vector<PartitionEntry> expected = {{"NTFS", 5 * MiB, 512}};
    EXPECT_EQ(finds, expected);
}

TEST(Sweep, AFindWithoutSizeTakesTheRestOfTheDisk) {
    Bytes d(8 * MiB);
    test::put_text(d, MiB + 3, "EXFAT   ");
    // No volume length is written, so the find gets all that is left, 8 - 1 = 7 MiB, and that
    // hides the NTFS sector at 4 MiB.
    test::put_le(d, MiB + 108, 9, 1);
    test::put_signature(d, MiB);
    test::put_ntfs_boot(d, 4 * MiB, 512, 1);
    MemorySource source(d);
    auto finds = sweep_for_filesystems(source, d.size(), true, {}, new_cancel_flag());
    const std::vector<PartitionEntry> expected = {{"exFAT", MiB, 7 * MiB}};
    EXPECT_EQ(finds, expected);
}

TEST(Sweep, SizeIsCutAtTheEndOfTheDisk) {
    Bytes d = disk_with_ntfs_at(4 * MiB, {{3 * MiB, 1000000}});
    MemorySource source(d);
    auto finds = sweep_for_filesystems(source, d.size(), true, {}, new_cancel_flag());
    const std::vector<PartitionEntry> expected = {{"NTFS", 3 * MiB, MiB}};
    EXPECT_EQ(finds, expected);
}

// Near the top of the 64-bit range the position saturates; the sweep must end.
TEST(Sweep, EndsAtTheTopOfTheRange) {
    Bytes d(4096);
    MemorySource source(d);
    const std::vector<PartitionEntry> table = {{std::nullopt, 0, UINT64_MAX - 3 * MiB}};
    EXPECT_TRUE(sweep_for_filesystems(source, UINT64_MAX, true, table, new_cancel_flag()).empty());
    // An end of UINT64_MAX has no next mebibyte in 64 bits: rounding it up would wrap to 0 and
    // start the sweep over.
    const std::vector<PartitionEntry> to_the_end = {{std::nullopt, 0, UINT64_MAX}};
    EXPECT_TRUE(sweep_for_filesystems(source, UINT64_MAX, true, to_the_end, new_cancel_flag()).empty());
}

// With no known size the first read past the device's end stops the sweep.
TEST(Sweep, UnknownSizeEndsAtTheFirstFailedRead) {
    Bytes d = disk_with_ntfs_at(3 * MiB, {{MiB, 1}});
    MemorySource source(d);
    auto finds = sweep_for_filesystems(source, UINT64_MAX, false, {}, new_cancel_flag());
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds.front().offset, MiB);
}

TEST(Sweep, StopsWhenTheFlagIsRaised) {
    Bytes d = disk_with_ntfs_at(4 * MiB, {{MiB, 1}});
    MemorySource source(d);
    auto flag = new_cancel_flag();
    request_cancel(flag);
    EXPECT_TRUE(sweep_for_filesystems(source, d.size(), true, {}, flag).empty());
}

TEST(LostPartitionVolume, RecordFields) {
    PhysicalDiskInfo disk{"/dev/sdb", 1, 500107862016, StorageMediaKind::Ssd};
    // The id names the whole disk, so read_offset is what leads to the partition; 32256 is the
    // 0x7E00 of the mount point.
    const VolumeInfo v = lost_partition_volume(disk, {"NTFS", 32256, 1048576});
    EXPECT_EQ(v.id, "/dev/sdb");
    EXPECT_EQ(v.mount_point, "sdb @ 0x7E00");
    EXPECT_EQ(v.read_offset, 32256u);
    EXPECT_EQ(v.total_bytes, 1048576u);
    EXPECT_FALSE(v.available_bytes.has_value());
    EXPECT_EQ(v.media_kind, StorageMediaKind::Ssd);
    EXPECT_TRUE(v.is_read_only_scan_supported);
    EXPECT_FALSE(v.trim_enabled.has_value());

    // An entry without a name becomes "Unknown" and unsupported. The device path is cut after its
    // last backslash, as after a slash above.
    const VolumeInfo unknown = lost_partition_volume({"\\\\.\\PhysicalDrive1", 1, {}, {}}, {std::nullopt, 0, 512});
    EXPECT_EQ(unknown.fs_type, "Unknown");
    EXPECT_EQ(unknown.mount_point, "PhysicalDrive1 @ 0x0");
    EXPECT_FALSE(unknown.is_read_only_scan_supported);
    EXPECT_EQ(lost_partition_volume({"sdc", 0, {}, {}}, {"ext4", 0x100000, 1}).mount_point, "sdc @ 0x100000");
}

}  // namespace
}  // namespace vtr
