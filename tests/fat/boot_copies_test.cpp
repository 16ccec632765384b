// FAT32, FAT16 and exFAT volumes written by mkfs.fat, mtools, mkfs.exfat and
// exfat-fuse, with one copy of their boot metadata damaged in turn by
// make-copy-damage.sh: the primary stands whenever it passes its own checks, the
// backup is read only when the primary fails and the backup passes, and a warning
// says which copy was read and why; with both damaged the primary is read as it
// stands (by what the rest of the volume shows) or refused naming both faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/partition_listing.h"
#include "fat/exfat_scan.h"
#include "fat/fat_scan.h"
#include "fixtures/tsk_checks.h"
#include "support/fs_walk_harness.h"

namespace vtr {
namespace {

bool fat_path(const std::string& manifest_path, const std::string& found_path) {
    return test::fat_deleted_name_matches(manifest_path, found_path);
}

// Which copy the walk must have read, as its warning (or its silence) tells.
// PrimaryWarned: the primary as it stands (or as the rest of the volume shows it),
// with a warning naming what no copy could make up for.
enum class Copy { Primary, Backup, PrimaryWarned, Refused };

struct CopyCase {
    const char* image;
    test::WalkHook walk;
    test::PathMatch match;
    Copy copy;
    // What the listing names the whole image; nullptr where the listing, which cannot
    // weigh the live files' chains, names it by the damaged cluster size.
    const char* fs_type;
    int deleted_files;                   // deleted manifest files found byte-exact
    std::vector<std::string> told;       // each in the one warning, or in the refusal
};

const CopyCase CASES[] = {
    {"fat32-copies.img", walk_fat_directories, fat_path, Copy::Primary, "FAT32", 4, {}},
    {"fat32-copies-boot-bps0.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"The FAT boot sector (sector 0) fails its own checks: the FAT boot sector's bytes per sector (bytes 11-12) is 0",
      "the volume is read by its backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-boot-sig.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"no 0x55AA signature at bytes 510-511 (found 0x0000)", "backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-boot-fatsz16.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"BPB_FATSz16 (bytes 22-23) is 256", "backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-boot-rootclus.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"BPB_RootClus (bytes 44-47) is ", "past the volume's last cluster",
      "backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-boot-fatsz32.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"BPB_FATSz32 (bytes 36-39) is ", ", but the second FAT does not begin that far after the first",
      "backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-boot-reserved.img", walk_fat_directories, fat_path, Copy::Backup, "FAT32", 4,
     {"the first FAT, at sector 33 where the FAT boot sector's reserved sectors (bytes 14-15) put it, does not begin "
      "with the media descriptor 0xF8 of byte 21",
      "backup boot sector (sector 6), whose checks hold"}},
    {"fat32-copies-backup-bps0.img", walk_fat_directories, fat_path, Copy::Primary, "FAT32", 4, {}},
    {"fat32-copies-fatsz32-nobackup.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT32", 4,
     {"BPB_FATSz32 (bytes 36-39) is ", "the backup boot sector (sector 6) fails too",
      "; the second FAT begins ", " sectors after the first, enough for the volume's "}},
    {"fat32-copies-fatsz16-nobackup.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT32", 4,
     {"BPB_FATSz16 (bytes 22-23) is 256", "the backup boot sector (sector 6) fails too",
      "the volume is read as FAT32 with the FAT size BPB_FATSz32 gives"}},
    {"fat32-copies-rootclus-nobackup.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT32", 0,
     {"BPB_RootClus (bytes 44-47) is ", "the backup boot sector (sector 6) fails too",
      "the volume is read by sector 0 as it stands"}},
    {"fat32-copies-both-bps0.img", walk_fat_directories, fat_path, Copy::Refused, "FAT32", 0,
     {"the FAT boot sector's bytes per sector (bytes 11-12) is 0",
      "the backup boot sector (sector 6) fails too: the FAT boot sector's bytes per sector (bytes 11-12) is 0"}},
    {"fat32-copies-both-rootclus-free.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT32", 0,
     {"BPB_RootClus (bytes 44-47) is 70000, a cluster the first FAT marks free",
      "the backup boot sector (sector 6) fails too: ", "the volume is read by sector 0 as it stands"}},
    // Damage that passes every copy's checks but leads the walk to a file's text.
    {"fat32-copies-both-rootclus-text.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT32", 0,
     {"The FAT root directory (cluster ", ") holds no directory entry the FAT confirms, yet the FAT marks ",
      " clusters in use", "so no deleted entry could be read"}},
    {"fat16-copies.img", walk_fat_directories, fat_path, Copy::Primary, "FAT16", 4, {}},
    // The root's entries and a folder's own "." entry show where the data region
    // begins: the root region is read as that many sectors.
    {"fat16-copies-rootents0.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's root entry count (bytes 17-18) is 0 (0 sectors of root directory), but the folder ",
      "which puts the data region at sector 100; the root directory is read as 32 sectors (512 entries)"}},
    {"fat16-copies-fatsz-short.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"BPB_FATSz16 (bytes 22-23) is 31, fewer than the 32 its ",
      "the second FAT begins 32 sectors after the first", "so each FAT is read as 32 sectors"}},
    // FAT12/16 keep no backup: a field the volume contradicts is read by the value the
    // volume confirms (the FAT copies and where the root's entries begin, a folder's
    // own "." entry, the live files' FAT chains).
    {"fat16-copies-rootents256.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's root entry count (bytes 17-18) is 256 (16 sectors of root directory), but the folder ",
      "\" entry at sector 100, which puts the data region at sector 100; the root directory is read as 32 sectors "
      "(512 entries)"}},
    {"fat16-copies-rootents513.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's root entry count (bytes 17-18) is 513 (33 sectors of root directory), but the folder ",
      "the root directory is read as 32 sectors (512 entries)"}},
    {"fat16-copies-numfats1.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's number of FATs (byte 16) is 1, but the root directory's entries begin after 2 FATs of 32 "
      "sectors, at sector 68 (sector 36, where 1 FAT would end, begins F8 FF FF FF",
      "; the volume is read with 2 FATs"}},
    {"fat16-copies-numfats3.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's number of FATs (byte 16) is 3, but the root directory's entries begin after 2 FATs of 32 "
      "sectors, at sector 68 (sector 100, where 3 FATs would end, begins ",
      "; the volume is read with 2 FATs"}},
    {"fat16-copies-numfats0.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's number of FATs (byte 16) is 0, but the root directory's entries begin after 2 FATs of 32 "
      "sectors, at sector 68; the volume is read with 2 FATs"}},
    {"fat16-copies-spc8.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, nullptr, 4,
     {"The FAT boot sector's sectors per cluster (byte 13) is 8, but the FAT chains of the volume's live files confirm "
      "4 (", " bytes in a chain of ", "; the volume is read with 4 sectors per cluster"}},
    {"fat16-copies-spc2.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's sectors per cluster (byte 13) is 2, but the FAT chains of the volume's live files confirm "
      "4 (", "; the volume is read with 4 sectors per cluster"}},
    {"fat16-copies-spc3.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's sectors per cluster (byte 13) is 3, but the FAT chains of the volume's live files confirm "
      "4 (", "; the volume is read with 4 sectors per cluster"}},
    // The type text only names the format: the volume is read by its cluster count.
    {"fat16-copies-typetext.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 4,
     {"The FAT boot sector's file-system type text (bytes 54-61) is 47 41 54 31 36 20 20 20, not \"FAT16   \"; that "
      "text only names the format, and the volume is read as FAT16 by its cluster count ("}},
    {"fat16-copies-root-random.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT16", 0,
     {"The FAT root directory (the fixed root region at sector 68, byte 34816, which begins D1 3B 5A C2 73 94 0E 73) "
      "holds no directory entry the FAT confirms"}},
    {"fat12-copies.img", walk_fat_directories, fat_path, Copy::Primary, "FAT12", 4, {}},
    {"fat12-copies-rootents-half.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT12", 4,
     {"The FAT boot sector's root entry count (bytes 17-18) is 256 (16 sectors of root directory), but the folder ",
      "which puts the data region at sector 57; the root directory is read as 32 sectors (512 entries)"}},
    {"fat12-copies-numfats-ff.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT12", 4,
     {"The FAT boot sector's number of FATs (byte 16) is 255, but the root directory's entries begin after 2 FATs of "
      "12 sectors, at sector 25", "; the volume is read with 2 FATs"}},
    {"fat12-copies-spc-double.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT12", 4,
     {"The FAT boot sector's sectors per cluster (byte 13) is 4, but the FAT chains of the volume's live files confirm "
      "2 (", "; the volume is read with 2 sectors per cluster"}},
    {"fat12-copies-typetext.img", walk_fat_directories, fat_path, Copy::PrimaryWarned, "FAT12", 4,
     {"type text (bytes 54-61) is 00 00 00 00 32 20 20 20, not \"FAT12   \"; that text only names the format, and "
      "the volume is read as FAT12 by its cluster count ("}},
    {"exfat-copies.img", walk_exfat_directories, test::exact_path, Copy::Primary, "exFAT", 4, {}},
    {"exfat-copies-main-shift.img", walk_exfat_directories, test::exact_path, Copy::Backup, "exFAT", 4,
     {"The exFAT main boot region (sectors 0-11) fails its own checks: the exFAT boot sector's bytes-per-sector "
      "shift (byte 108) is 0",
      "the volume is read by the backup boot region (sectors 12-23), whose checksum holds"}},
    {"exfat-copies-main-heap.img", walk_exfat_directories, test::exact_path, Copy::Backup, "exFAT", 4,
     {"The exFAT main boot region (sectors 0-11) fails its own checks: its boot checksum (sector 11) holds 0x",
      "but its sectors 0-10 sum to 0x", "backup boot region (sectors 12-23), whose checksum holds"}},
    {"exfat-copies-main-sum.img", walk_exfat_directories, test::exact_path, Copy::Backup, "exFAT", 4,
     {"its boot checksum (sector 11) holds 0x", "backup boot region (sectors 12-23), whose checksum holds"}},
    {"exfat-copies-backup-shift.img", walk_exfat_directories, test::exact_path, Copy::Primary, "exFAT", 4, {}},
    {"exfat-copies-both-rootclus-free.img", walk_exfat_directories, test::exact_path, Copy::PrimaryWarned, "exFAT", 0,
     {"The exFAT root directory (cluster 3000, byte ", ") holds no allocation bitmap entry, which a sound one always "
      "holds", "so no deleted entry could be read"}},
    {"exfat-copies-both-shift.img", walk_exfat_directories, test::exact_path, Copy::Refused, "exFAT", 0,
     {"the exFAT boot sector's bytes-per-sector shift (byte 108) is 0",
      "the backup boot region (sectors 12-23) fails too: the exFAT boot sector's bytes-per-sector shift (byte 108) "
      "is 0"}},
};

// The case by its image, in test names and messages.
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.image; }

class BootCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BootCopies, TheSoundCopyIsReadAndTheWarningSaysWhich) {
    const CopyCase& c = GetParam();
    VTR_REQUIRE_FIXTURE(image, c.image);
    // The listing names the volume by the copy the scan reads it by.
    auto listed = list_partitions_in_image(image);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    if (c.fs_type) {
        EXPECT_EQ(listed->front().fs_type, c.fs_type);
    }
    EXPECT_TRUE(listed->front().is_read_only_scan_supported);

    test::WalkedImage walked;
    walked.image = image;
    walked.reader = test::open_image(image);
    ASSERT_TRUE(walked.reader);
    walked.manifest = test::read_manifest(image);
    auto found = c.walk(*walked.reader, std::nullopt, walked.warnings);
    if (c.copy == Copy::Refused) {
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().kind, RecoveryErrorKind::UnsupportedFileSystem);
        for (const std::string& part : c.told) EXPECT_NE(found.error().detail.find(part), std::string::npos) << part;
        return;
    }
    ASSERT_TRUE(found.has_value()) << fmt_recovery_error(found.error());
    walked.files = std::move(*found);
    if (c.copy == Copy::Primary) {
        EXPECT_TRUE(walked.warnings.empty()) << ::testing::PrintToString(walked.warnings);
    } else {
        ASSERT_EQ(walked.warnings.size(), 1u) << ::testing::PrintToString(walked.warnings);
        for (const std::string& part : c.told) EXPECT_NE(walked.warnings[0].find(part), std::string::npos) << part;
    }
    if (c.deleted_files > 0) {
        EXPECT_EQ(test::expect_deleted_entries_recovered(walked, c.match), c.deleted_files);
    } else {
        EXPECT_TRUE(walked.files.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BootCopies, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return test::image_test_name(info.param.image); });

}  // namespace
}  // namespace vtr
