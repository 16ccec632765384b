// FAT and exFAT on-disk structures decoded from hand-made bytes: geometry checks
// and typing, FAT entries, cluster bounds, long names with their checksums, exFAT
// entry sets, and the runs of a deleted file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "disk/layouts/exfat_boot_sector.h"
#include "disk/layouts/fat_boot_sector.h"
#include "fat/cluster_heap.h"
#include "fat/exfat_entry_set.h"
#include "fat/fat_table.h"
#include "fat/long_names.h"

namespace vtr {
namespace {

// These writers copy the host's own byte order, which matches the little-endian on-disk fields
// only on a little-endian machine. They check no bounds, so the caller must size the buffer first.
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// One row of the geometry table. Every field but the name and the expected type goes into the
// sector at its on-disk offset.
struct FatGeometryCase {
    const char* name;
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved;
    uint8_t fats;
    uint16_t root_entries;
    uint32_t total_sectors;
    uint16_t fat_size_16;
    uint32_t fat_size_32;
    std::optional<FatType> expected;  // nothing: refused
};

// Fills in the geometry fields only. The FAT32 root cluster field at offset 44 stays zero, and a
// test below relies on that.
Bytes fat_sector(const FatGeometryCase& c) {
    Bytes s(512);
    put16(s, 11, c.bytes_per_sector);
    s[13] = c.sectors_per_cluster;
    put16(s, 14, c.reserved);
    s[16] = c.fats;
    put16(s, 17, c.root_entries);
    // A count that fits 16 bits goes to offset 19, a larger one to offset 32 with the short field
    // left zero. Put in 16 bits, 131072 sectors would be cut to 0.
    if (c.total_sectors < 65536) put16(s, 19, static_cast<uint16_t>(c.total_sectors));
    else put32(s, 32, c.total_sectors);
    put16(s, 22, c.fat_size_16);
    put32(s, 36, c.fat_size_32);
    return s;
}

// The pairs sit on the edges of the typing rule. 17 + 4084 sectors at one sector a cluster leave
// 4,084 clusters, the last count that is FAT12. With 65,525 clusters the count alone would say
// FAT32, but the nonzero 16-bit FAT size keeps it FAT16. The 64 MiB row has (131072 - 32 - 256) /
// 8 = 16,348 clusters, few enough for FAT16 by count, yet its zero 16-bit FAT size makes it FAT32.
TEST(FatBootSector, TypesByFatSizeFieldThenClusterCountAndRefusesOutOfFormatGeometry) {
    // first data sector = 1 + 16 = 17 with one FAT of 16 sectors and no root region
    const FatGeometryCase cases[] = {
        {"floppy FAT12", 512, 1, 1, 2, 224, 2880, 9, 0, FatType::Fat12},
        {"4,084 clusters", 512, 1, 1, 1, 0, 17 + 4084, 16, 0, FatType::Fat12},
        {"4,085 clusters", 512, 1, 1, 1, 0, 17 + 4085, 16, 0, FatType::Fat16},
        {"65,525 clusters, 16-bit FAT size", 512, 1, 1, 1, 0, 300 + 65525, 299, 0, FatType::Fat16},
        {"FAT32 of 16,348 clusters (mkfs.fat -F 32 -s 8, 64 MiB)", 512, 8, 32, 2, 0, 131072, 0, 128, FatType::Fat32},
        {"FAT32 of 130,000 clusters", 512, 1, 32, 2, 0, 131072 + 1100, 0, 1020, FatType::Fat32},
        {"zero bytes per sector", 0, 1, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"768-byte sectors", 768, 1, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"8 KiB sectors", 8192, 1, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"three sectors a cluster", 512, 3, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"zero sectors a cluster", 512, 0, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"512 KiB clusters", 4096, 128, 1, 2, 224, 2880, 9, 0, std::nullopt},
        {"no FAT", 512, 1, 1, 0, 224, 2880, 9, 0, std::nullopt},
        {"no reserved sector", 512, 1, 0, 2, 224, 2880, 9, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The sector is a temporary that is gone after this statement, so the parsed result must
        // hold values and not point into the bytes.
        const auto info = parse_fat_boot_sector(ByteView(fat_sector(c)));
        if (!c.expected) {
            EXPECT_FALSE(info.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->fat_type, *c.expected) << c.name << " (" << info->cluster_count << " clusters)";
    }
}

TEST(FatBootSector, SmallFat32KeepsItsRootClusterAndHasNoRootRegion) {
    // The 512 root entries would take 32 sectors on FAT16. On FAT32 they must be ignored, or the
    // cluster count would fall from 16,348 to 16,344.
    const auto info = parse_fat_boot_sector(ByteView(fat_sector({"", 512, 8, 32, 2, 512, 131072, 0, 128, {}})));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->fat_type, FatType::Fat32);
    // The sector holds 0 in its root cluster field, so the 2 is the parser's replacement for a
    // number below the first valid cluster.
    EXPECT_EQ(info->root_cluster, 2u);
    EXPECT_EQ(info->root_dir_sectors, 0u);
    EXPECT_EQ(info->cluster_count, (131072u - 32 - 256) / 8);
}

TEST(FatTable, DecodesEntriesOfEachWidthInsideTheTableOnly) {
    // A FAT12 entry n starts at byte n + n / 2. Entry 2 reads bytes 3 and 4 as 0x4003 and keeps
    // the low 12 bits, 0x003; entry 3 reads bytes 4 and 5 as 0x0040 and keeps the high 12 bits,
    // 0x004.
    const Bytes fat12{0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
    EXPECT_EQ(read_fat_entry(ByteView(fat12), FatType::Fat12, 2), 0x003u);
    EXPECT_EQ(read_fat_entry(ByteView(fat12), FatType::Fat12, 3), 0x004u);
    EXPECT_EQ(read_fat_entry(ByteView(fat12), FatType::Fat12, 4), std::nullopt);  // needs bytes 6 and 7
    // Only 28 bits of a FAT32 entry are the cluster number. The second entry is stored as
    // 0x10000005 and must read as 5, with the reserved top bits dropped.
    const Bytes fat32{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x10};
    EXPECT_EQ(read_fat_entry(ByteView(fat32), FatType::Fat32, 0), 0x0FFFFFFFu);
    EXPECT_EQ(read_fat_entry(ByteView(fat32), FatType::Fat32, 1), 5u);
    EXPECT_TRUE(fat_value_ends_chain(FatType::Fat32, 0x0FFFFFFF));
    EXPECT_FALSE(fat_value_ends_chain(FatType::Fat16, 0xFFF7));  // a bad-cluster mark is not an end
}

TEST(FatTable, ChainsEndAtLoopsAtTheHeapEndAndAtTheirCap) {
    // FAT16, 10 clusters (2..11): 2 -> 3 -> 2 loops; 4 -> 40 leaves the heap; 5..11 chained.
    Bytes fat(2 * 12);
    // Entry n of a FAT16 table lies at byte 2n, so offset 4 is the entry of cluster 2 and offset
    // 22 that of cluster 11.
    put16(fat, 4, 3);
    put16(fat, 6, 2);
    put16(fat, 8, 40);
    for (uint16_t c = 5; c < 11; ++c) put16(fat, c * 2, static_cast<uint16_t>(c + 1));
    put16(fat, 22, 0xFFFF);
    const FatTable table{fat, FatType::Fat16, true};
    const ClusterHeap heap{0, 512, 10};
    // One record of visited clusters serves all three walks. Their chains share no cluster, so
    // what one walk leaves in it cannot shorten the next.
    VisitedClusters visited(10);
    const auto loop = follow_fat_chain(table, heap, 2, visited, 100);
    ASSERT_EQ(loop.runs.size(), 1u);
    // Clusters 2 and 3 are adjacent and form one run; the step back to 2 ends the walk before it
    // is counted twice.
    EXPECT_EQ(loop.runs[0].count, 2u);
    const auto out = follow_fat_chain(table, heap, 4, visited, 100);
    ASSERT_EQ(out.runs.size(), 1u);
    EXPECT_EQ(out.runs[0].count, 1u);
    // The chain from 5 has seven clusters, so a cap of 3 stops it early and must be reported as a
    // cut. The cap of 100 in the walks above is never reached.
    const auto capped = follow_fat_chain(table, heap, 5, visited, 3);
    EXPECT_TRUE(capped.cut);
    EXPECT_EQ(capped.runs[0].count, 3u);
}

TEST(FatTable, BoundsClusterCountsByTheLimit) {
    struct Case { std::optional<uint64_t> limit; uint64_t expected; };
    // With the heap at byte 1048576 and 4096-byte clusters, a limit of 2097152 leaves 1048576
    // bytes, or 256 clusters. A limit of 1050000 leaves 1424 bytes, and a cluster that is only
    // partly inside still counts.
    const Case cases[] = {{2097152, 256}, {1048576, 0}, {1050000, 1}, {std::nullopt, 1000}};
    for (const auto& c : cases) EXPECT_EQ(bound_cluster_count(1048576, 4096, 1000, c.limit), c.expected);
    // A cluster size of zero must give no clusters instead of a division by zero. In the next case
    // the heap starts 10 bytes below the largest 64-bit value, so an end computed without care
    // would wrap around.
    EXPECT_EQ(bound_cluster_count(0, 0, 1000, std::nullopt), 0u);
    EXPECT_EQ(bound_cluster_count(~uint64_t{0} - 10, 4096, 1000, std::nullopt), 1u);
}

TEST(ExFatBootSector, AcceptsTheFormatsShiftsOnly) {
    struct Case { const char* oem; uint8_t sector_shift; uint8_t cluster_shift; bool accepted; };
    // The sector shift must lie in 9 to 12, and the two shifts may add up to at most 25, a 32 MiB
    // cluster. So 12 + 13 passes, while 12 + 14 and 9 + 17 do not. A shift of 64 must be refused
    // before anything is shifted by it.
    const Case cases[] = {
        {"EXFAT   ", 9, 3, true},  {"EXFAT   ", 12, 13, true}, {"EXFAT   ", 12, 14, false},
        {"EXFAT   ", 9, 17, false}, {"EXFAT   ", 8, 0, false},  {"EXFAT   ", 13, 0, false},
        {"EXFAT  X", 9, 3, false}, {"EXFAT   ", 64, 0, false},
    };
    for (const auto& c : cases) {
        Bytes s(512);
        std::memcpy(s.data() + 3, c.oem, 8);
        s[108] = c.sector_shift;
        s[109] = c.cluster_shift;
        // Offset 96 is the root folder's first cluster. 1 is below the first valid cluster, so an
        // accepted sector must come back with 2.
        put32(s, 96, 1);
        const auto g = parse_exfat_boot_sector(ByteView(s));
        EXPECT_EQ(g.has_value(), c.accepted) << c.oem << " " << int(c.sector_shift) << "/" << int(c.cluster_shift);
        if (g) {
            EXPECT_EQ(g->root_cluster, 2u);
        }
    }
}

// ---- long names -------------------------------------------------------------------

std::array<uint8_t, 11> short_name(std::string_view text) {
    // Copies exactly 11 bytes, so the text must be padded with spaces to that length; a shorter
    // one would be read past its end.
    std::array<uint8_t, 11> n{};
    std::memcpy(n.data(), text.data(), 11);
    return n;
}

FatDirEntry short_entry(std::string_view name11, uint8_t case_flags = 0) {
    FatDirEntry e;
    e.short_name = short_name(name11);
    e.attributes = 0x20;
    e.case_flags = case_flags;
    return e;
}

// The pieces of `name` as stored, last piece first, for the short name `owner`.
std::vector<FatLongNameEntry> long_name_pieces(std::u16string name, std::string_view owner, bool deleted) {
    // The checksum is taken over the owner's name before deletion, since a delete leaves the
    // stored checksum as it was.
    const uint8_t checksum = short_name_checksum(short_name(owner));
    // Rounds up to whole pieces of 13 units: the 25 units of "Quarterly-2024-Report.txt" give (25
    // + 12) / 13 = 2.
    const size_t count = (name.size() + 12) / 13;
    // A zero ends the name and 0xFFFF fills the rest of the piece. A name that fills its last
    // piece exactly gets neither.
    if (name.size() % 13 != 0) name.push_back(0);
    while (name.size() % 13 != 0) name.push_back(0xFFFF);
    std::vector<FatLongNameEntry> stored;
    for (size_t k = count; k >= 1; --k) {
        FatLongNameEntry e;
        // Two live pieces are stored as 0x42 and 0x01, the 0x40 bit marking the last piece.
        // Deletion writes 0xE5 over both, so afterwards only their position tells the order.
        e.sequence = deleted ? 0xE5 : static_cast<uint8_t>(k | (k == count ? 0x40 : 0));
        e.checksum = checksum;
        for (size_t i = 0; i < 13; ++i) e.units[i] = name[(k - 1) * 13 + i];
        stored.push_back(e);
    }
    return stored;
}

TEST(FatLongNames, JoinsOnlyPiecesWhoseChecksumFitsTheShortEntry) {
    const std::string_view owner = "QUARTE~1TXT";
    std::string deleted_owner(owner);
    // With its first byte lost, the stored short name no longer gives the checksum held in its own
    // pieces.
    deleted_owner[0] = '\xE5';
    const auto live = long_name_pieces(u"Quarterly-2024-Report.txt", owner, false);
    const auto gone = long_name_pieces(u"Quarterly-2024-Report.txt", owner, true);
    auto cut = gone;
    cut.erase(cut.begin());  // a newer entry took the slot of the last piece
    const auto stranger = long_name_pieces(u"Zebra-stripes-1.txt", "ZEBRA-~1TXT", true);

    struct Case { const char* what; std::vector<FatLongNameEntry> pieces; FatDirEntry entry; std::string name; bool incomplete; };
    // The cut row keeps one piece of 13 units, "Quarterly-202", and takes ".TXT" from the short
    // entry. Where no piece fits, the short name is used, with an underscore for the lost first
    // letter. Flag 0x08 lowers the base name and 0x10 the extension.
    const Case cases[] = {
        {"live, pieces stored last first", live, short_entry(owner), "Quarterly-2024-Report.txt", false},
        {"deleted, whole", gone, short_entry(deleted_owner), "Quarterly-2024-Report.txt", false},
        {"deleted, last piece overwritten", cut, short_entry(deleted_owner), "Quarterly-202.TXT", true},
        {"pieces of another name", stranger, short_entry(deleted_owner), "_UARTE~1.TXT", false},
        {"live pieces, checksum of another name", live, short_entry("OTHER   TXT"), "OTHER.TXT", false},
        {"deleted short name in lower case", {}, short_entry("\xE5LD-A   TXT", 0x18), "_ld-a.txt", false},
        {"lower-case extension only", {}, short_entry("README  TXT", 0x10), "README.txt", false},
        {"no extension", {}, short_entry("NOTES      "), "NOTES", false},
    };
    for (const auto& c : cases) {
        const FatEntryName got = fat_entry_name(c.pieces, c.entry);
        EXPECT_EQ(got.name, c.name) << c.what;
        EXPECT_EQ(got.long_name_incomplete, c.incomplete) << c.what;
    }
}

TEST(FatDirEntries, WellFormedOnlyWithShortNameCharactersAndNoReservedAttributes) {
    struct Case { const char* what; std::string_view name11; uint8_t attributes; bool expected; };
    // Some literals are split after \x05 because the letters that follow are hex digits and would
    // otherwise be read as part of the escape.
    const Case cases[] = {
        {"plain file", "REPORT  TXT", 0x20, true},
        {"folder", "SUB        ", 0x10, true},
        {"0x05 standing for a first byte 0xE5", "\x05" "BC     TXT", 0x20, true},
        {"lower case, as some drivers write it", "readme  txt", 0x20, true},
        {"control byte", "RE\x01ORT  TXT", 0x20, false},
        {"0x05 past the first byte", "A\x05" "C     TXT", 0x20, false},
        {"first byte a space", " EPORT  TXT", 0x20, false},
        {"asterisk", "STAR*   BIN", 0x20, false},
        {"dot inside the name", "A.B     TXT", 0x20, false},
        {"reserved attribute bit 0x40", "REPORT  TXT", 0x60, false},
        {"reserved attribute bit 0x80", "REPORT  TXT", 0xA0, false},
    };
    for (const auto& c : cases) {
        FatDirEntry e = short_entry(c.name11);
        e.attributes = c.attributes;
        EXPECT_EQ(e.is_well_formed(), c.expected) << c.what;
    }
}

TEST(FatLongNames, RestoresTheDeletedFirstByteFromTheChecksum) {
    const auto name = short_name("QUARTE~1TXT");
    auto deleted = name;
    deleted[0] = 0xE5;
    // Each checksum step rotates the sum and adds a byte, which can be undone. With the other ten
    // bytes known, just one first byte fits.
    EXPECT_EQ(restore_deleted_first_byte(deleted, short_name_checksum(name)), 'Q');
}

TEST(FatLongNames, MoreThanTwentyPiecesIsNoName) {
    // 21 * 13 units make 21 full pieces. Their checksum fits the short entry, so the count alone
    // is what rejects the long name.
    std::u16string long_text(21 * 13, u'a');
    const auto pieces = long_name_pieces(long_text, "AAAAAA~1   ", false);
    EXPECT_EQ(fat_entry_name(pieces, short_entry("AAAAAA~1   ")).name, "AAAAAA~1");
}

// ---- exFAT entry sets ---------------------------------------------------------------

// A File entry set for `name` (UTF-16), with the checksum written while in use;
// `deleted` then clears the in-use bit of every entry, as a delete does.
Bytes exfat_set(std::u16string name, uint32_t first_cluster, uint64_t length, bool directory, bool deleted,
                bool no_fat_chain = false, int extra_count = 0) {
    // A name entry holds 15 units, so the division rounds up. The set is a File entry, a Stream
    // Extension entry and these name entries, 32 bytes each.
    const size_t name_entries = (name.size() + 14) / 15;
    Bytes set((2 + name_entries) * 32);
    set[0] = 0x85;
    // The count excludes the File entry itself. A positive extra_count makes the set claim entries
    // that its bytes do not hold.
    set[1] = static_cast<uint8_t>(1 + name_entries + extra_count);
    put16(set, 4, directory ? 0x10 : 0x20);
    set[32] = 0xC0;
    set[33] = no_fat_chain ? 0x03 : 0x01;
    set[35] = static_cast<uint8_t>(name.size());
    put64(set, 40, length);
    put32(set, 52, first_cluster);
    put64(set, 56, length);
    for (size_t k = 0; k < name_entries; ++k) {
        set[64 + k * 32] = 0xC1;
        for (size_t i = 0; i < 15 && k * 15 + i < name.size(); ++i) put16(set, 64 + k * 32 + 2 + i * 2, name[k * 15 + i]);
    }
    // This must come after all other fields are written, as the sum covers them, and before the
    // in-use bits are cleared. A deleted set therefore verifies only if the reader puts those bits
    // back.
    put16(set, 2, exfat_set_checksum(ByteView(set), 2 + name_entries, false));
    if (deleted)
        for (size_t at = 0; at < set.size(); at += 32) set[at] &= 0x7F;
    return set;
}

TEST(ExFatEntrySets, JoinsNameUnitsAcrossEntriesAndChecksDeletedSetsAsWritten) {
    // The name has 21 units. The high surrogate is unit 15, the last of the first name entry, and
    // the low one opens the second, so decoding each entry by itself would break the character.
    const std::u16string name = u"ABCDEFGHIJKLMN\U0001F600x.txt";  // the pair spans entries 1 and 2
    const Bytes set = exfat_set(name, 100, 8192, false, true, true);
    const auto parsed = parse_exfat_entry_set(ByteView(set));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, "ABCDEFGHIJKLMN\xF0\x9F\x98\x80x.txt");
    EXPECT_TRUE(parsed->usable());
    EXPECT_FALSE(parsed->in_use);
    EXPECT_TRUE(parsed->no_fat_chain);
    EXPECT_EQ(parsed->first_cluster, 100u);
    EXPECT_EQ(parsed->entry_count, 4u);

    Bytes damaged = set;
    // Flips one bit in the first name unit. The set still parses, but its checksum no longer fits,
    // so it is returned as not usable.
    damaged[64 + 2] ^= 0x01;
    EXPECT_FALSE(parse_exfat_entry_set(ByteView(damaged))->usable());
}

TEST(ExFatEntrySets, AnOverrunningCountStopsAtEntriesOfAnotherState) {
    // A deleted set claiming three more secondaries than it has, then a live folder's set.
    Bytes bytes = exfat_set(u"gone.txt", 50, 100, false, true, false, 3);
    const Bytes live = exfat_set(u"Folder", 60, 4096, true, false);
    bytes.insert(bytes.end(), live.begin(), live.end());
    const auto gone = parse_exfat_entry_set(ByteView(bytes));
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->entry_count, 3u);  // the live File entry is not one of its secondaries
    EXPECT_FALSE(gone->usable());
    // Each set is 3 entries of 32 bytes, so 96 is where the live folder's set begins.
    const auto folder = parse_exfat_entry_set(ByteView(bytes).tail(96));
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->usable());
    EXPECT_TRUE(folder->is_directory());
}

// ---- deleted file runs ---------------------------------------------------------------

TEST(DeletedFileRuns, TakeFreeClustersAndNeverAnotherFilesBytes) {
    const ClusterHeap heap{1 << 20, 4096, 10};  // clusters 2..11
    // Indexed by cluster number, so the first two places stand for no cluster. Clusters 4 and 11
    // are live; asking about a number past 11 would throw.
    const std::vector<bool> in_use = {false, false, false, false, true, false, false, false, false, false, false, true};
    const ClusterIsFree is_free = [&](uint32_t c) { return !in_use.at(c); };
    uint64_t budget = 1000;

    // The size needs four clusters: 3, then 5, 6 and 7. The second run spans three clusters but
    // ends 10 bytes into the last one.
    const auto around = plan_free_cluster_runs(heap, 3, 3 * 4096 + 10, is_free, budget);
    ASSERT_EQ(around.runs.size(), 2u);  // 3 and 5..7, past the live cluster 4
    EXPECT_EQ(around.runs[0].lcn, 3u);
    EXPECT_EQ(around.runs[0].clusters, 1u);
    EXPECT_EQ(around.runs[1].lcn, 5u);
    EXPECT_EQ(around.runs[1].vcn, 1u);
    EXPECT_EQ(around.runs[1].byte_len, 2 * 4096u + 10);
    // Cluster numbers start at 2, so cluster 5 lies three clusters into the heap.
    EXPECT_EQ(*around.runs[1].byte_offset, (1u << 20) + 3 * 4096u);
    EXPECT_FALSE(around.start_in_use || around.clipped);

    const auto taken = plan_free_cluster_runs(heap, 4, 100, is_free, budget);
    EXPECT_TRUE(taken.start_in_use);

    const auto past_end = plan_free_cluster_runs(heap, 9, 10 * 4096, is_free, budget);
    EXPECT_TRUE(past_end.clipped);
    EXPECT_EQ(past_end.runs.size(), 1u);  // 9 and 10; 11 is in use and the heap ends

    // A contiguous file keeps its cluster positions, so 4 is not skipped but left as a hole
    // between 3 and 5. Cluster 5 thus stays at its right place in the file.
    const auto contiguous = plan_contiguous_runs(heap, 3, 3 * 4096, is_free, budget);
    ASSERT_EQ(contiguous.runs.size(), 3u);
    EXPECT_TRUE(contiguous.clusters_in_use);
    EXPECT_TRUE(contiguous.runs[1].is_sparse());  // cluster 4 is someone else's now
}

}  // namespace
}  // namespace vtr
