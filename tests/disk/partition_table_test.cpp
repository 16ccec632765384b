#include "disk/partition_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "sector_bytes.h"
#include "util/crc32.h"

namespace vtr {
namespace {

using test::put_le;
using test::put_mbr_entry;

constexpr uint64_t MiB = 1048576;

// A GPT header at LBA 1 with an entry array at LBA 2.
Bytes gpt_disk(size_t disk_bytes, uint32_t count, uint32_t entry_size, uint64_t array_lba = 2) {
    Bytes d(disk_bytes);
    put_mbr_entry(d, 0, 0, 0xEE, 1, static_cast<uint32_t>(disk_bytes / 512 - 1));
    test::put_signature(d, 0);
    test::put_text(d, 512, "EFI PART");
    put_le(d, 512 + 72, array_lba, 8);
    put_le(d, 512 + 80, count, 4);
    put_le(d, 512 + 84, entry_size, 4);
    return d;
}

void put_gpt_entry(Bytes& d, size_t index, uint64_t first, uint64_t last, uint32_t entry_size = 128) {
    const size_t at = 1024 + index * entry_size;
    put_le(d, at, 0x0123456789ABCDEFULL, 8);  // any non-zero type GUID
    put_le(d, at + 32, first, 8);
    put_le(d, at + 40, last, 8);
}

// Writes the CRCs of the GPT header at `header_at` and of its entry array, as a
// partitioning tool does.
void seal_gpt(Bytes& d, size_t header_at) {
    const size_t array_at = static_cast<size_t>(ByteView(d).le64(header_at + 72).value_or(0)) * 512;
    const size_t array_bytes = static_cast<size_t>(ByteView(d).le32(header_at + 80).value_or(0)) *
                               ByteView(d).le32(header_at + 84).value_or(0);
    put_le(d, header_at + 88, crc32(ByteView(d).slice(array_at, array_bytes).value()), 4);
    put_le(d, header_at + 12, 92, 4);
    put_le(d, header_at + 16, 0, 4);
    put_le(d, header_at + 16, crc32(ByteView(d).slice(header_at, 92).value()), 4);
}

// What a partition's first sector holds when a failing disk damaged its boot sector:
// the signature stays, so the type byte still names the file system.
void put_damaged_boot_sector(Bytes& d, uint64_t lba) { test::put_signature(d, lba * 512); }

TEST(GptHeader, LimitsOfAUsableHeader) {
    struct Case { const char* name; uint32_t count; uint32_t size; uint64_t lba; bool usable; };
    const Case cases[] = {
        {"typical", 128, 128, 2, true},
        {"entry size 127", 128, 127, 2, false},
        {"entry size 4097", 1, 4097, 2, false},
        {"entry size 4096", 1, 4096, 2, true},
        {"count 0", 0, 128, 2, false},
        {"count 513", 513, 128, 2, false},
        {"array over 1 MiB", 512, 4096, 2, false},
        {"array of exactly 1 MiB", 256, 4096, 2, true},
        {"start LBA 0", 128, 128, 0, false},
        {"start LBA 2^55", 128, 128, uint64_t{1} << 55, false},
        {"array past the source", 128, 128, 8190, false},
    };
    for (const auto& c : cases) {
        Bytes d = gpt_disk(4 * MiB, c.count, c.size, c.lba);
        EXPECT_EQ(parse_gpt_header(ByteView(d).tail(512), d.size()).has_value(), c.usable) << c.name;
        MemorySource source(d);
        EXPECT_EQ(parse_gpt(source, d.size(), 512).has_value(), c.usable) << c.name;
    }
}

TEST(GptEntries, ImplausibleRangesAreSkippedAndTheEndIsCut) {
    Bytes d = gpt_disk(4 * MiB, 8, 128);
    put_gpt_entry(d, 0, 2048, 2047);                         // ends before it starts
    put_gpt_entry(d, 1, 4096, 4096 + 2047);                  // a good one: 1 MiB at 2 MiB
    put_gpt_entry(d, 2, uint64_t{1} << 55, (uint64_t{1} << 55) + 1);
    put_gpt_entry(d, 3, 0, UINT64_MAX);                      // length wraps to 0
    put_gpt_entry(d, 4, 7000, 100000);                       // runs past the end: cut
    put_gpt_entry(d, 5, 8192, 9000);                         // starts at the end of the source
    MemorySource source(d);
    auto entries = parse_gpt(source, d.size(), 512);
    ASSERT_TRUE(entries.has_value());
    const std::vector<PartitionEntry> expected = {
        {std::nullopt, 4096 * 512, MiB},
        {std::nullopt, 7000 * 512, 4 * MiB - 7000 * 512},
    };
    EXPECT_EQ(*entries, expected);
}

TEST(GptEntries, AnEmptyTableIsStillATable) {
    Bytes d = gpt_disk(MiB, 4, 128);
    MemorySource source(d);
    auto entries = parse_gpt(source, d.size(), 512);
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
    // ... so the MBR behind it is not read.
    put_mbr_entry(d, 0, 1, 0x07, 1000, 100);
    EXPECT_TRUE(read_partition_tables(source, d.size()).empty());
}

TEST(Mbr, TypesNameEntriesWhoseContentIsNotRecognised) {
    Bytes d(4 * MiB);
    put_mbr_entry(d, 0, 0, 0x07, 2048, 1024);   // NTFS by type only
    put_mbr_entry(d, 0, 1, 0x8E, 4096, 1024);   // LVM: no name
    put_mbr_entry(d, 0, 2, 0x83, 6000, 1024);   // Linux without a superblock: no name either
    put_mbr_entry(d, 0, 3, 0x0C, 7000, 0);      // empty: skipped
    test::put_signature(d, 0);
    for (uint64_t lba : {2048, 4096, 6000}) put_damaged_boot_sector(d, lba);
    MemorySource source(d);
    const std::vector<PartitionEntry> expected = {
        {"NTFS", 2048 * 512, 1024 * 512},
        {std::nullopt, 4096 * 512, 1024 * 512},
        {std::nullopt, 6000 * 512, 1024 * 512},
    };
    EXPECT_EQ(read_mbr_partitions(source, d.size()), expected);
    EXPECT_EQ(read_partition_tables(source, d.size()), expected);
}

// An unformatted partition (all zeros, or no trace of a boot sector) holds no file
// system whatever its type byte says; one whose boot sector shows a trace (its
// signature, or a family's text with a byte changed) is named by the type.
TEST(Mbr, AnUnformattedPartitionIsNotNamedByItsType) {
    Bytes d(4 * MiB);
    put_mbr_entry(d, 0, 0, 0x07, 2048, 1024);   // all zeros
    put_mbr_entry(d, 0, 1, 0x0C, 4096, 1024);   // noise, no signature
    put_mbr_entry(d, 0, 2, 0x07, 6000, 1024);   // "NTFS" with one byte changed, no signature
    test::put_signature(d, 0);
    for (size_t i = 0; i < 512; ++i) d[4096 * 512 + i] = static_cast<uint8_t>(i * 7 + 1);
    test::put_text(d, 6000 * 512 + 3, "NTFZ    ");
    MemorySource source(d);
    const std::vector<PartitionEntry> expected = {
        {std::nullopt, 2048 * 512, 1024 * 512},
        {std::nullopt, 4096 * 512, 1024 * 512},
        {"NTFS", 6000 * 512, 1024 * 512},
    };
    EXPECT_EQ(read_mbr_partitions(source, d.size()), expected);
}

TEST(Mbr, ProtectiveEntryYieldsNothingAndOddBootIndicatorsAreReadWithANote) {
    Bytes d(MiB);
    put_mbr_entry(d, 0, 0, 0xEE, 1, 2047);
    test::put_signature(d, 0);
    MemorySource source(d);
    EXPECT_TRUE(read_mbr_partitions(source, d.size()).empty());

    put_mbr_entry(d, 0, 0, 0x07, 100, 200, 0x80);
    EXPECT_EQ(read_mbr_partitions(source, d.size()).size(), 1u);
    // An odd boot indicator in a table whose entries lie inside the disk: read as disk
    // tools read it, each partition saying which entry and byte.
    put_mbr_entry(d, 0, 1, 0x07, 400, 200, 0x12);
    const auto read = read_mbr_partitions(source, d.size());
    ASSERT_EQ(read.size(), 2u);
    for (const PartitionEntry& e : read)
        EXPECT_EQ(e.table_warning, "MBR partition entry 2 holds the boot indicator 0x12 (byte 462), neither 0x00 nor "
                                   "0x80: the table is read as disk tools read it, that entry as not bootable");
    // Boot code of a file system at sector 0: its entries start past the disk, or the
    // sector names a family's boot sector.
    put_mbr_entry(d, 0, 1, 0x07, 0x7FFFFFF0, 200, 0x12);
    EXPECT_TRUE(read_mbr_partitions(source, d.size()).empty());
    put_mbr_entry(d, 0, 1, 0x07, 400, 200, 0x12);
    test::put_text(d, 0x36, "FAT16   ");
    EXPECT_TRUE(read_mbr_partitions(source, d.size()).empty());
}

// Logical entries are relative to their own EBR; links to the extended partition.
TEST(Ebr, ChainPlacementAndLoops) {
    Bytes d(8 * MiB);
    put_mbr_entry(d, 0, 0, 0x05, 2048, 12288);
    test::put_signature(d, 0);
    const size_t ebr1 = 2048 * 512;
    put_mbr_entry(d, ebr1, 0, 0x06, 63, 1000);
    put_mbr_entry(d, ebr1, 1, 0x05, 4096, 4096);
    test::put_signature(d, ebr1);
    const size_t ebr2 = (2048 + 4096) * 512;
    put_mbr_entry(d, ebr2, 0, 0x07, 63, 1000);
    put_mbr_entry(d, ebr2, 1, 0x05, 0, 0);
    test::put_signature(d, ebr2);
    put_damaged_boot_sector(d, 2048 + 63);
    put_damaged_boot_sector(d, 2048 + 4096 + 63);
    MemorySource source(d);
    const std::vector<PartitionEntry> expected = {
        {"FAT16", (2048 + 63) * 512, 1000 * 512},
        {"NTFS", (2048 + 4096 + 63) * 512, 1000 * 512},
    };
    EXPECT_EQ(read_mbr_partitions(source, d.size()), expected);

    // The second EBR links back to itself: the walk stops at the record already
    // read, each partition listed once, and the chain's entries say why it ended.
    put_mbr_entry(d, ebr2, 1, 0x05, 4096, 1);
    std::vector<PartitionEntry> looped_expected = expected;
    for (PartitionEntry& e : looped_expected) e.table_warning = EBR_LOOP_WARNING;
    EXPECT_EQ(read_mbr_partitions(source, d.size()), looped_expected);
}

TEST(Mbr, HostileSizesStayInsideTheSource) {
    Bytes d(MiB);
    put_mbr_entry(d, 0, 0, 0x07, 0xFFFFFFFF, 0xFFFFFFFF);  // starts past the end
    put_mbr_entry(d, 0, 1, 0x07, 1024, 0xFFFFFFFF);        // runs past the end: cut
    put_mbr_entry(d, 0, 2, 0x05, 0xFFFFFFF0, 100);         // extended chain past the end
    test::put_signature(d, 0);
    put_damaged_boot_sector(d, 1024);
    MemorySource source(d);
    const std::vector<PartitionEntry> expected = {{"NTFS", 1024 * 512, MiB - 1024 * 512}};
    EXPECT_EQ(read_mbr_partitions(source, d.size()), expected);
    EXPECT_TRUE(read_mbr_partitions(source, 511).empty());
}

// A disk re-partitioned as MBR keeps its old backup GPT: the MBR wins.
TEST(Tables, StaleBackupGptBehindARealMbrIsIgnored) {
    Bytes d(2 * MiB);
    put_mbr_entry(d, 0, 0, 0x07, 2048, 1024);
    test::put_signature(d, 0);
    put_damaged_boot_sector(d, 2048);
    const size_t last = d.size() - 512;
    test::put_text(d, last, "EFI PART");
    put_le(d, last + 72, 2, 8);
    put_le(d, last + 80, 4, 4);
    put_le(d, last + 84, 128, 4);
    put_gpt_entry(d, 0, 3000, 3500);
    seal_gpt(d, last);
    MemorySource source(d);
    ASSERT_TRUE(parse_gpt(source, d.size(), last).has_value());
    const std::vector<PartitionEntry> mbr = {{"NTFS", 2048 * 512, 1024 * 512}};
    EXPECT_EQ(read_partition_tables(source, d.size()), mbr);

    // Without any MBR the backup GPT is believed, and its entries say so.
    std::fill(d.begin(), d.begin() + 512, 0);
    const std::vector<PartitionEntry> gpt = {
        {std::nullopt, 3000 * 512, 501 * 512,
         "The primary GPT header (LBA 1) fails its own checks: it has no \"EFI PART\" signature (bytes 0-7 hold 00 00 "
         "00 00 00 00 00 00); the partitions are those of the backup GPT header (LBA 4095), whose checks hold"}};
    EXPECT_EQ(read_partition_tables(source, d.size()), gpt);
}

// Each GPT copy judged by its own CRCs: the primary whenever both of its sums hold,
// the backup when they do not and its own do, the primary as it stands when neither
// copy's do; a header whose CRC field alone was damaged counts as failing.
TEST(Tables, TheGptCopyWhoseCrcsHoldIsRead) {
    constexpr uint64_t disk = 4 * MiB;
    const size_t last = disk - 512;
    // Primary: two partitions; backup (array at the last 33 sectors but one): the same.
    auto make = [&] {
        Bytes d = gpt_disk(disk, 4, 128);
        put_gpt_entry(d, 0, 2048, 4095);
        put_gpt_entry(d, 1, 4096, 6143);
        const size_t backup_array = last - 32 * 512;
        std::copy(d.begin() + 1024, d.begin() + 1024 + 4 * 128, d.begin() + backup_array);
        std::copy(d.begin() + 512, d.begin() + 1024, d.begin() + last);
        put_le(d, last + 72, backup_array / 512, 8);
        seal_gpt(d, 512);
        seal_gpt(d, last);
        return d;
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        size_t entries;
        std::string warning_start;  // empty: no warning
    };
    const Case cases[] = {
        {"sound", [](Bytes&) {}, 2, ""},
        {"primary entry count 1, CRC stale", [](Bytes& d) { put_le(d, 512 + 80, 1, 4); }, 2,
         "The primary GPT header (LBA 1) fails its own checks: its header CRC-32 (bytes 16-19) is 0x"},
        {"primary header CRC field changed", [](Bytes& d) { d[512 + 16] ^= 1; }, 2,
         "The primary GPT header (LBA 1) fails its own checks: its header CRC-32 (bytes 16-19) is 0x"},
        {"primary array changed", [](Bytes& d) { d[1024 + 32] ^= 1; }, 2,
         "The primary GPT header (LBA 1) fails its own checks: its entry array CRC-32 (bytes 88-91) is 0x"},
        {"primary header size 600", [](Bytes& d) { put_le(d, 512 + 12, 600, 4); }, 2,
         "The primary GPT header (LBA 1) fails its own checks: its header size (bytes 12-15) is 600, not 92 to 512"},
        {"backup damaged only", [&](Bytes& d) { put_le(d, last + 80, 1, 4); }, 2, ""},
        {"both damaged", [&](Bytes& d) { put_le(d, 512 + 80, 1, 4); put_le(d, last + 80, 1, 4); }, 1,
         "Neither GPT header passes its own checks (the primary GPT header (LBA 1): its header CRC-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = make();
        c.damage(d);
        MemorySource source(d);
        const auto entries = read_partition_tables(source, d.size());
        ASSERT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[0].offset, 2048 * 512);
        if (c.entries > 1) {
            EXPECT_EQ(entries[1].offset, 4096 * 512);
        }
        for (const PartitionEntry& e : entries) {
            if (c.warning_start.empty()) {
                EXPECT_FALSE(e.table_warning.has_value()) << *e.table_warning;
            } else {
                ASSERT_TRUE(e.table_warning.has_value());
                EXPECT_TRUE(e.table_warning->starts_with(c.warning_start)) << *e.table_warning;
            }
        }
    }
}

// A file system at sector 0 has boot code where a table would be; it is listed
// itself and no entry is read from its boot code.
TEST(Tables, FileSystemAtSectorZeroIsTheOnlyEntry) {
    Bytes d(MiB);
    test::put_ntfs_boot(d, 0, 512, 4096);
    put_mbr_entry(d, 0, 0, 0x07, 100, 200, 0x80);
    MemorySource source(d);
    const std::vector<PartitionEntry> expected = {{"NTFS", 0, MiB}};
    EXPECT_EQ(read_partition_tables(source, d.size()), expected);
}

}  // namespace
}  // namespace vtr
