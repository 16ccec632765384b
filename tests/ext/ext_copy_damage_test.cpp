// ext volumes made by mkfs, debugfs and the kernel (scripts/fixtures/make-ext-damage.sh)
// whose superblock copies or journal are damaged: each copy is judged by its own
// checks, a primary that passes them stands against a backup that disagrees, a
// failing or wiped primary is read by its backup in group 1 with a warning naming
// which copy was taken and why, and a journal the superblock no longer leads to is
// found through the other copy or the structure itself, or named when it cannot be.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr size_t SB = 1024;

using test::all_warnings;
using test::has_warning;

// How many of the manifest's five deleted files the scan lists under their paths
// with bytes (read back from the runs it gave) whose SHA-256 is the manifest's.
// `listed`: the image whose manifest lists the files, when `image` is a patched copy.
int deleted_files_back(const std::string& image, const ScanReport& report, const std::string& listed = {}) {
    auto reader = test::open_image(image);
    if (!reader) return -1;
    int back = 0;
    int wanted = 0;
    for (const test::ManifestEntry& want : test::read_manifest(listed.empty() ? image : listed)) {
        if (!want.is_deleted()) continue;
        ++wanted;
        for (const RecoverableFile& f : report.results) {
            if (f.source != DiscoverySource::ExtDirectory || test::to_slash_path(f.path) != want.path) continue;
            const auto bytes = test::read_candidate_bytes(*reader, f);
            if (f.state == FileState::Deleted && f.size == want.size && bytes && test::sha256_hex(*bytes) == want.sha256) {
                ++back;
                break;
            }
        }
    }
    EXPECT_EQ(wanted, 5);
    return back;
}

test::ImageScan scan_metadata(const std::string& image) {
    return test::scan_image(image, test::scan_options(true, false, false));
}

// A damaged copy `image` of the sound volume `sound`: probed as the sound one is,
// scanned, it gives back `files` of the five deleted files and every warning of
// `warnings`.
void expect_read_as_sound(const std::string& image, const std::string& sound, const std::vector<std::string>& warnings,
                          int files = 5) {
    const VolumeInfo volume = test::image_volume(image);
    EXPECT_TRUE(volume.is_read_only_scan_supported) << volume.fs_type << ": " << volume.reason.value_or("");
    EXPECT_EQ(volume.fs_type, test::image_volume(sound).fs_type);
    const test::ImageScan scan = scan_metadata(image);
    ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
    EXPECT_EQ(deleted_files_back(image, *scan.outcome, sound), files) << all_warnings(*scan.outcome);
    for (const std::string& w : warnings)
        EXPECT_TRUE(has_warning(*scan.outcome, w)) << w << "\n" << all_warnings(*scan.outcome);
}

TEST(ExtCopyDamage, ASoundPrimaryStandsAgainstABackupThatDisagrees) {
    // The group-1 backup's s_inode_size 256 -> 128, its checksum redone where
    // metadata_csum keeps one: sound by itself, but the primary passes its checks.
    for (const char* name : {"ext-dmg-ext4-1k-bk-isize.img", "ext-dmg-ext3-1k-bk-isize.img"}) {
        SCOPED_TRACE(name);
        VTR_REQUIRE_FIXTURE(image, name);
        const test::ImageScan scan = scan_metadata(image);
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        EXPECT_EQ(deleted_files_back(image, *scan.outcome), 5) << all_warnings(*scan.outcome);
        EXPECT_TRUE(has_warning(*scan.outcome,
                                "The ext superblock's backup in group 1 (byte 8389632) disagrees with it on the volume's "
                                "layout, which holds s_inode_size 128 (this one 256); the superblock passes its own "
                                "checks, so the scan reads the volume by it"))
            << all_warnings(*scan.outcome);
        EXPECT_FALSE(has_warning(*scan.outcome, "the scan takes the backup")) << all_warnings(*scan.outcome);
    }
}

TEST(ExtCopyDamage, BigallocWithClustersOfOneBlockIsReadAsWithoutIt) {
    VTR_REQUIRE_FIXTURE(image, "ext-dmg-bigalloc1.img");
    const VolumeInfo volume = test::image_volume(image);
    EXPECT_TRUE(volume.is_read_only_scan_supported) << volume.fs_type;
    // The allocation map counts blocks: the carving step runs on it.
    const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, true));
    ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
    EXPECT_EQ(deleted_files_back(image, *scan.outcome), 5) << all_warnings(*scan.outcome);
    EXPECT_FALSE(has_warning(*scan.outcome, "bigalloc")) << all_warnings(*scan.outcome);
    EXPECT_FALSE(has_warning(*scan.outcome, "ext block bitmaps")) << all_warnings(*scan.outcome);
}

// A group size chosen at mkfs (-g 1024 of 4 KiB blocks) is looked for among the
// powers of two below the standard one when no field is left to name it.
TEST(ExtCopyDamage, AZeroedPrimaryIsReadByTheBackupInGroupOne) {
    const struct {
        const char* image;
        const char* volume;  // the sound volume it was copied from
        const char* backup;
    } rows[] = {
        {"ext-dmg-ext4-1k-zero.img", "ext-dmg-ext4-1k.img", "(byte 8389632)"},
        {"ext-dmg-ext3-1k-zero.img", "ext-dmg-ext3-1k.img", "(byte 8389632)"},
        {"ext-dmg-ext4-4k-std-zero.img", "ext-dmg-ext4-4k-std.img", "(byte 134217728)"},
        {"ext-dmg-ext4-4k-g1024-zero.img", "ext-dmg-ext4-4k-g1024.img", "(byte 4194304)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        VTR_REQUIRE_FIXTURE(image, row.image);
        VTR_REQUIRE_FIXTURE(sound, row.volume);
        expect_read_as_sound(image, sound,
                             {std::string("The ext superblock at byte 1024 holds only zeros; the scan takes the backup "
                                          "superblock in group 1 ") +
                              row.backup + " instead"});
    }
}

// Both copies damaged by the script. A copy failing only a check that a harmless
// field's change fails too (a stale checksum, a free count above its total), whose
// layout the volume bears out, is read by before one whose layout values are
// impossible; between two such the primary stands; two impossible copies refuse
// the volume.
TEST(ExtCopyDamage, WhenNeitherCopyPassesACopyFailingOnlyAHarmlessCheckIsRead) {
    constexpr const char* BACKUP_STALE = "fails its own checks too, but only one a harmless field's change fails as well "
                                         "(its checksum (s_checksum) is 0x";
    constexpr const char* TAKEN = "and the volume's metadata stands where it puts it, so the scan takes it instead";
    const struct {
        const char* image;
        const char* volume;  // the sound volume it was copied from
        int files;           // -1: refused
        std::vector<std::string> warnings;
    } rows[] = {
        {"ext-dmg-ext4-4k-std-isize257-bkerrors.img",
         "ext-dmg-ext4-4k-std.img",
         5,
         {std::string("The ext superblock's inode size (s_inode_size) is 257"),
          std::string("; the backup superblock in group 1 (byte 134217728) ") + BACKUP_STALE,
          std::string(TAKEN) + ", which holds s_inode_size 256 (this one 257)"}},
        {"ext-dmg-ext4-1k-isize257-bkerrors.img",
         "ext-dmg-ext4-1k.img",
         5,
         {std::string("The ext superblock's inode size (s_inode_size) is 257"),
          std::string("; the backup superblock in group 1 (byte 8389632) ") + BACKUP_STALE,
          std::string(TAKEN) + ", which holds s_inode_size 256 (this one 257)"}},
        {"ext-dmg-ext4-1k-incompat-bkerrors.img",
         "ext-dmg-ext4-1k.img",
         5,
         {std::string("The ext superblock's incompatible features (s_feature_incompat) are 0x"),
          std::string("; the backup superblock in group 1 (byte 8389632) ") + BACKUP_STALE,
          std::string(TAKEN) + ", which holds s_feature_incompat 0x"}},
        {"ext-dmg-ext4-1k-zero-bkerrors.img",
         "ext-dmg-ext4-1k.img",
         5,
         {std::string("The ext superblock at byte 1024 holds only zeros; the backup superblock in group 1 (byte "
                      "8389632) ") +
              BACKUP_STALE,
          std::string(TAKEN)}},
        // Without metadata_csum the free counts are the checks a harmless field fails.
        {"ext-dmg-ext4-4k-isize257-bkfreeinodes.img",
         "ext-dmg-ext4-4k.img",
         5,
         {std::string("The ext superblock's inode size (s_inode_size) is 257"),
          std::string("; the backup superblock in group 1 (byte 8388608) fails its own checks too, but only one a "
                      "harmless field's change fails as well (its free inode count (s_free_inodes_count) is 4097, "
                      "above its inode count (s_inodes_count) of 4096), ") +
              TAKEN}},
        {"ext-dmg-ext4-1k-errors-bkerrors.img",
         "ext-dmg-ext4-1k.img",
         5,
         {std::string("The ext superblock's checksum (s_checksum) is 0x"),
          std::string("; the backup superblock in group 1 (byte 8389632) fails its own checks too (its checksum "
                      "(s_checksum) is 0x"),
          std::string("), so the scan reads the volume by this one")}},
        {"ext-dmg-ext4-1k-isize257-bkisize257.img", "ext-dmg-ext4-1k.img", -1, {"s_inode_size"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        VTR_REQUIRE_FIXTURE(image, row.image);
        VTR_REQUIRE_FIXTURE(sound, row.volume);
        const test::ImageScan scan = scan_metadata(image);
        if (row.files < 0) {
            if (scan.outcome) {
                ADD_FAILURE() << "read, where both copies' layouts are impossible: " << all_warnings(*scan.outcome);
                continue;
            }
            EXPECT_NE(fmt_recovery_error(scan.outcome.error()).find(row.warnings[0]), std::string::npos)
                << fmt_recovery_error(scan.outcome.error());
            continue;
        }
        if (!scan.outcome) {
            ADD_FAILURE() << fmt_recovery_error(scan.outcome.error());
            continue;
        }
        EXPECT_EQ(deleted_files_back(image, *scan.outcome, sound), row.files) << all_warnings(*scan.outcome);
        for (const std::string& w : row.warnings) EXPECT_TRUE(has_warning(*scan.outcome, w)) << w << "\n" << all_warnings(*scan.outcome);
    }
}

// The primary passes its own checks (its checksum redone by the script) but holds a
// layout value the volume does not bear out; the group-1 backup fails its checksum
// alone (s_errors changed, the sum left stale). The backup describes the volume:
// the scan reads by it and says why.
TEST(ExtCopyDamage, ASoundPrimaryTheVolumeDoesNotBearOutGivesWayToABackupFailingOnlyItsChecksum) {
    constexpr const char* STALE = " fails its own checks, but only one a harmless field's change fails as well (its "
                                  "checksum (s_checksum) is 0x";
    constexpr const char* FREE = " fails its own checks, but only one a harmless field's change fails as well (its "
                                 "free inode count (s_free_inodes_count) is 4097, above its inode count "
                                 "(s_inodes_count) of 4096)";
    constexpr const char* TAKEN = "and the volume's metadata stands where it puts it, so the scan takes it instead";
    const struct {
        const char* image;
        const char* volume;  // the sound volume it was copied from
        const char* backup;
        const char* fails;
        const char* holds;
    } rows[] = {
        {"ext-dmg-ext4-4k-log0-bkfreeinodes.img", "ext-dmg-ext4-4k.img", "(byte 8388608)", FREE,
         ", which holds s_log_block_size 2 (this one 0)"},
        {"ext-dmg-ext4-1k-log1-bkerrors.img", "ext-dmg-ext4-1k.img", "(byte 8389632)", STALE,
         ", which holds s_log_block_size 0 (this one 1)"},
        {"ext-dmg-ext4-1k-isize128-bkerrors.img", "ext-dmg-ext4-1k.img", "(byte 8389632)", STALE,
         ", which holds s_inode_size 256 (this one 128)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        VTR_REQUIRE_FIXTURE(image, row.image);
        VTR_REQUIRE_FIXTURE(sound, row.volume);
        expect_read_as_sound(image, sound,
                             {"The ext superblock passes its own checks, but by it ",
                              std::string("; the backup superblock in group 1 ") + row.backup + row.fails,
                              std::string(TAKEN) + row.holds});
    }
}

// The primary and the backup in group 1 both damaged by the script; the further
// backups sound: the nearest one the volume's own features say keeps a copy is
// read by (group 3 with sparse_super, group 2 without it, the last group that
// s_backup_bgs names with sparse_super2), and the warning says which and what kept
// group 1's from being used. The probe names the volume by it too.
TEST(ExtCopyDamage, WhenGroupOnesBackupIsDamagedTooAFurtherBackupIsRead) {
    const struct {
        const char* image;
        const char* volume;  // the sound volume it was copied from
        std::vector<std::string> warnings;
    } rows[] = {
        {"ext-dmg-ext4-1k-64m-zero-bkzero.img",
         "ext-dmg-ext4-1k-64m.img",
         {"The ext superblock at byte 1024 holds only zeros; the scan takes the backup superblock in group 3 (byte "
          "25166848) instead; the backup superblock in group 1 (byte 8389632) holds only zeros"}},
        {"ext-dmg-ext2-nosparse-zero-bkzero.img",
         "ext-dmg-ext2-nosparse.img",
         {"The ext superblock at byte 1024 holds only zeros; the scan takes the backup superblock in group 2 (byte "
          "16778240) instead; the backup superblock in group 1 (byte 8389632) holds only zeros"}},
        {"ext-dmg-ext4-sparse2-zero-bkzero.img",
         "ext-dmg-ext4-sparse2.img",
         {"The ext superblock at byte 1024 holds only zeros; the scan takes the backup superblock in group 7 (byte "
          "58721280) instead; the backup superblock in group 1 (byte 8389632) holds only zeros"}},
        {"ext-dmg-ext4-1k-64m-isize257-bkzero.img",
         "ext-dmg-ext4-1k-64m.img",
         {"The ext superblock's inode size (s_inode_size) is 257",
          "; the scan takes the backup superblock in group 3 (byte 25166848) instead, which holds s_inode_size 256 "
          "(this one 257); the backup superblock in group 1 (byte 8389632) holds only zeros"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        VTR_REQUIRE_FIXTURE(image, row.image);
        VTR_REQUIRE_FIXTURE(sound, row.volume);
        expect_read_as_sound(image, sound, row.warnings);
    }
}

// The root directory's inode damaged by the script. Where the inode's own bytes say
// more (an extent tree's magic against i_flags, a map against a size of 0) or the
// journal keeps an older copy of it that leads to the root's first block, the root
// is read by that, with a warning naming the field; where nothing does, the warning
// names the inode's fault instead of ending empty in silence. Deleted entries whose
// inodes were zeroed are named too.
TEST(ExtRootDamage, TheRootIsReadByWhatTheVolumeStillSaysOrItsFaultIsNamed) {
    const std::string fault = "The ext root directory's inode (inode 2, byte ";
    const struct {
        const char* image;
        const char* volume;  // the sound volume it was copied from
        int files;
        std::vector<std::string> warnings;
    } rows[] = {
        {"ext-dmg-kernel-ext4-rootmap.img",
         "ext-dmg-kernel-ext4.img",
         5,
         {fault, "has its block map (i_block, i_flags 0x00080000) that cannot be read",
          "; the scan reads the root directory by the newest older copy of inode 2 in the ext journal (jbd2) that "
          "leads to its first block"}},
        {"ext-dmg-kernel-ext3-rootmap.img",
         "ext-dmg-kernel-ext3.img",
         5,
         {fault, "that gives no first block inside the volume",
          "; the scan reads the root directory by the newest older copy of inode 2 in the ext journal (jbd2)"}},
        {"ext-dmg-ext4-4k-rootflags.img",
         "ext-dmg-ext4-4k.img",
         5,
         {fault, "its block map area begins with an extent tree's magic (0xF30A), so it is read as one whatever its "
                 "i_flags 0x00000000 says, and so read it leads to the root directory's first block"}},
        {"ext-dmg-ext4-4k-rootsize0.img",
         "ext-dmg-ext4-4k.img",
         5,
         {fault + "", "gives its size (i_size) as 0 bytes: no block of it is read; a directory keeps at least one "
                      "block, so its first block is read whatever its size (i_size) of 0 says"}},
        {"ext-dmg-ext2-4k-rootmap.img",
         "ext-dmg-ext2-4k.img",
         0,
         {fault, "that gives no first block inside the volume, and the volume keeps no journal with an older copy: "
                 "the entries below the root cannot be read, so the deleted files under it are not listed"}},
        {"ext-dmg-ext4-4k-inodes0.img",
         "ext-dmg-ext4-4k.img",
         0,
         {"5 deleted ext directory entries name inodes that hold only zeros (inode 13 \\del1.bin, inode 14 "
          "\\del2.bin", "and the ext journal keeps no older copy of them: their names were found, but nothing says "
                          "how large they were or where their data lay"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        VTR_REQUIRE_FIXTURE(image, row.image);
        VTR_REQUIRE_FIXTURE(sound, row.volume);
        expect_read_as_sound(image, sound, row.warnings, row.files);
    }
    // The sound volumes say nothing of the kind.
    for (const char* name : {"ext-dmg-kernel-ext4.img", "ext-dmg-ext4-4k.img", "ext-dmg-ext2-4k.img"}) {
        SCOPED_TRACE(name);
        VTR_REQUIRE_FIXTURE(image, name);
        const test::ImageScan scan = scan_metadata(image);
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        EXPECT_FALSE(has_warning(*scan.outcome, "root directory's inode")) << all_warnings(*scan.outcome);
        EXPECT_FALSE(has_warning(*scan.outcome, "hold only zeros")) << all_warnings(*scan.outcome);
    }
}

// Kernel deletions leave the five files' names and maps in the journal alone.
TEST(ExtJournalDamage, AJournalTheSuperblockNoLongerLeadsToIsFoundOrNamed) {
    const struct {
        const char* damage;
        const char* warning;
        int files;
    } rows[] = {
        {"jbs0",
         "gives a block size (s_blocksize) of 0, where the volume's is 1024; a journal inside the volume is written in "
         "the volume's blocks, so the scan reads it in those",
         5},
        {"nojournal",
         "The ext superblock's compatible features (s_feature_compat) are 0x00000038, without has_journal (0x4), but "
         "the backup superblock in group 1 (byte 8389632) sets it, and inode 8 (the s_journal_inum of the backup "
         "superblock in group 1 (byte 8389632)) holds a JBD2 journal; the scan reads it",
         5},
        {"jinum",
         "The ext journal in inode 11 (s_journal_inum) cannot be used: it is no regular file (i_mode 0x41C0); the scan "
         "reads the journal in inode 8 (the s_journal_inum of the backup superblock in group 1 (byte 8389632))",
         5},
        {"jmaxlen",
         "gives its length (s_maxlen) as 2 blocks, where the size of the journal's inode makes 1024; the scan reads "
         "the blocks the inode maps",
         5},
        {"jmagic",
         "The ext volume has a journal (has_journal in s_feature_compat), but inode 8 (s_journal_inum) cannot be used: "
         "its first block (volume block ",
         0},
    };
    for (const char* family : {"ext4", "ext3"}) {
        const std::string volume_name = std::string("ext-dmg-kernel-") + family + ".img";
        VTR_REQUIRE_FIXTURE(sound, volume_name);
        {
            SCOPED_TRACE(volume_name);
            const test::ImageScan scan = scan_metadata(sound);
            ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
            EXPECT_EQ(deleted_files_back(sound, *scan.outcome), 5) << all_warnings(*scan.outcome);
            EXPECT_FALSE(has_warning(*scan.outcome, "journal")) << all_warnings(*scan.outcome);
        }
        for (const auto& row : rows) {
            const std::string name = std::string("ext-dmg-kernel-") + family + "-" + row.damage + ".img";
            if (std::string(row.damage) == "jmagic" && std::string(family) == "ext4") continue;
            SCOPED_TRACE(name);
            VTR_REQUIRE_FIXTURE(image, name);
            const test::ImageScan scan = scan_metadata(image);
            ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
            EXPECT_EQ(deleted_files_back(image, *scan.outcome), row.files) << all_warnings(*scan.outcome);
            EXPECT_TRUE(has_warning(*scan.outcome, row.warning)) << all_warnings(*scan.outcome);
            if (row.files == 0) {
                EXPECT_TRUE(has_warning(*scan.outcome, "holds no JBD2 superblock: its magic (h_magic) is 0x00000000"))
                    << all_warnings(*scan.outcome);
                EXPECT_TRUE(has_warning(*scan.outcome, "the deletions the journal holds (the names and block maps the "
                                                       "kernel wiped) cannot be found"))
                    << all_warnings(*scan.outcome);
            }
        }
    }
}

// One damage of a superblock copy: `apply` changes the 1,024 bytes of the copy.
struct CopyDamage {
    const char* name;
    void (*apply)(uint8_t* sb);
    // Whether the primary so damaged still passes its own checks on a volume
    // without metadata_csum (which sums every byte): then it stands, rightly.
    bool passes_without_checksum;
    // Part of the warning when the primary so damaged gives way to the backup (on a
    // volume with metadata_csum, a damage that keeps the magic is named by the
    // checksum, which the superblock fails first).
    const char* why;
    bool keeps_magic;
};

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

const CopyDamage COPY_DAMAGES[] = {
    {"magic zeroed", [](uint8_t* sb) { put16(sb + 0x38, 0); }, false, "The ext superblock's magic (s_magic) is 0x0000", false},
    {"UUID changed", [](uint8_t* sb) { sb[0x68] ^= 0x5A; }, true, "The ext superblock's checksum (s_checksum) is 0x", true},
    {"incompatible feature bit no volume has",
     [](uint8_t* sb) { put32(sb + 0x60, get32(sb + 0x60) | 0x100000); }, false,
     "The ext superblock's incompatible features (s_feature_incompat) are 0x", true},
    // A 64-bit volume read with 32-byte descriptors finds group 1's in group 0's
    // high half; a 32-bit one claims descriptors of s_desc_size, 0.
    {"64-bit feature flipped", [](uint8_t* sb) { put32(sb + 0x60, get32(sb + 0x60) ^ 0x80); }, false, nullptr, true},
    {"inode size 256 -> 128", [](uint8_t* sb) { put16(sb + 0x58, 128); }, false, "inode 2, byte ", true},
    {"zeroed", [](uint8_t* sb) { std::memset(sb, 0, 1024); }, false, "The ext superblock at byte 1024 holds only zeros", false},
};

// The checksum a disk with metadata_csum keeps over the other 1,020 bytes, redone
// after a damage where `resum` asks, as a tool rewriting the copy would.
uint32_t crc32c(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return crc;
}

// Each copy of each volume damaged in turn, the primary's checksum left stale and
// the backup's redone (the hardest case for each: a stale primary fails on its
// checksum alone, a redone backup is sound by itself): which copy the scan reads
// by shows in the files it finds and in the warning it gives. On a volume with
// further backups, the primary damaged so with group 1's copy zeroed is read by
// the backup in group 3.
TEST(ExtCopyDamage, EachCopyDamagedInTurnIsJudgedByItsOwnChecks) {
    const struct {
        const char* image;
        size_t backup_at;
        bool checksum;
        bool wide;  // 64-bit block numbers
        size_t group3_at;  // 0: no further backup
    } volumes[] = {
        {"ext-dmg-ext4-1k.img", 8193 * 1024, true, true, 0},
        {"ext-dmg-ext4-4k.img", 2048 * 4096, false, true, 0},
        {"ext-dmg-ext3-1k.img", 8193 * 1024, false, false, 0},
        {"ext-dmg-ext2-4k.img", 2048 * 4096, false, false, 0},
        {"ext-dmg-ext4-1k-64m.img", 8193 * 1024, true, true, 24577 * 1024},
    };
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vtr-ext-copy-damage-" + std::to_string(::getpid()) + ".img"))
                                 .string();
    for (const auto& v : volumes) {
        VTR_REQUIRE_FIXTURE(image, v.image);
        const std::vector<uint8_t> sound = test::read_file_bytes(image);
        ASSERT_GT(sound.size(), v.backup_at + 1024);
        ASSERT_EQ(get32(&sound[v.backup_at + 0x38]) & 0xFFFF, 0xEF53u) << v.image;
        for (const CopyDamage& d : COPY_DAMAGES) {
            for (const int hit : {0, 1, 2}) {
                // 0: the primary, 1: the group-1 backup, 2: the primary, with group 1's copy zeroed.
                if (hit == 2 && v.group3_at == 0) continue;
                const bool primary = hit != 1;
                SCOPED_TRACE(std::string(v.image) + ": " +
                             (hit == 0 ? "primary" : hit == 1 ? "group-1 backup" : "primary, group 1 zeroed,") + " " +
                             d.name);
                std::vector<uint8_t> bytes = sound;
                uint8_t* copy = bytes.data() + (primary ? SB : v.backup_at);
                d.apply(copy);
                if (!primary && v.checksum) put32(copy + 0x3FC, crc32c(copy, 0x3FC));
                if (hit == 2) std::memset(bytes.data() + v.backup_at, 0, 1024);
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                const test::ImageScan scan = scan_metadata(path);
                if (!scan.outcome) {
                    ADD_FAILURE() << fmt_recovery_error(scan.outcome.error());
                    continue;
                }
                const ScanReport& report = *scan.outcome;
                // Every row finds the five files: the copy read by is always a sound one.
                EXPECT_EQ(deleted_files_back(path, report, image), 5) << all_warnings(report);
                const bool backup_taken = primary && !(d.passes_without_checksum && !v.checksum);
                const std::string taken =
                    hit == 2 ? "; the scan takes the backup superblock in group 3 (byte " + std::to_string(v.group3_at) +
                                   ") instead"
                             : "; the scan takes the backup superblock in group 1 (byte " + std::to_string(v.backup_at) +
                                   ") instead";
                EXPECT_EQ(has_warning(report, taken), backup_taken) << all_warnings(report);
                if (hit == 2 && backup_taken) {
                    EXPECT_TRUE(has_warning(report, "; the backup superblock in group 1 (byte " +
                                                        std::to_string(v.backup_at) + ") holds only zeros"))
                        << all_warnings(report);
                }
                const char* why = v.checksum && d.keeps_magic ? "The ext superblock's checksum (s_checksum) is 0x" : d.why;
                if (backup_taken && why) {
                    EXPECT_TRUE(has_warning(report, why)) << all_warnings(report);
                }
                // A sound primary names a backup that disagrees with it but is sound by
                // itself, and says it reads by the primary.
                // (A 64-bit volume's backup without the flag is sound by itself too.)
                const bool disagrees = !primary && (std::string(d.name) == "inode size 256 -> 128" ||
                                                    (std::string(d.name) == "64-bit feature flipped" && v.wide));
                EXPECT_EQ(has_warning(report, "the superblock passes its own checks, so the scan reads the volume by it"),
                          disagrees)
                    << all_warnings(report);
                if (!primary && !disagrees) {
                    EXPECT_FALSE(has_warning(report, "The ext superblock")) << all_warnings(report);
                }
            }
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vtr
