// A 16 MiB ext4 volume of 1 KiB blocks with two deleted files, whose primary
// superblock or group descriptors a failing disk damaged in ways that pass their own
// checks (checksums redone), or whose primary superblock's sector cannot be read,
// while the backups in group 1 stay sound: the scan reads the volume by the backup,
// finds both files and names what was wrong. A sound volume made with bigalloc is
// refused as a kind the scan does not read, not as damage. Random changes to the
// superblock and descriptors never end in a refusal that does not say what failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "disk/read_hook.h"
#include "support/file_bytes.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr const char* BACKUP_TAKEN = "; the scan takes the backup superblock in group 1 (byte 8389632) instead";
constexpr std::string_view REFUSAL = "This file system does not currently support read-only scanning";

// Fails every request of the source that touches [start, end), as a disk with
// unreadable sectors there would, while it lives.
class UnreadableSectors {
public:
    UnreadableSectors(uint64_t start, uint64_t end) {
        set_source_fault_hook(std::make_shared<const SourceFaultHook>(
            [start, end](const VolumeInfo&, uint64_t at, size_t length) { return at < end && at + length > start ? EIO : 0; }));
    }
    ~UnreadableSectors() { set_source_fault_hook(nullptr); }
    UnreadableSectors(const UnreadableSectors&) = delete;
    UnreadableSectors& operator=(const UnreadableSectors&) = delete;
};

std::string all_warnings(const ScanReport& report) {
    std::string text;
    for (const std::string& w : report.warnings) text += w + "\n";
    return text;
}

bool has_warning(const ScanReport& report, std::string_view part) {
    for (const std::string& w : report.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

// Every deleted file of the manifest is listed under its path and reads back to its
// size and SHA-256 from the runs the scan gave.
// `listed`: the image whose manifest lists the files, when `image` is a patched copy.
void expect_deleted_files(const std::string& image, const ScanReport& report, const std::string& listed = {}) {
    auto reader = test::open_image(image);
    ASSERT_TRUE(reader);
    int wanted = 0;
    for (const test::ManifestEntry& want : test::read_manifest(listed.empty() ? image : listed)) {
        if (!want.is_deleted()) continue;
        ++wanted;
        SCOPED_TRACE(want.path);
        const RecoverableFile* found = nullptr;
        for (const RecoverableFile& f : report.results)
            if (f.source == DiscoverySource::ExtDirectory && test::to_slash_path(f.path) == want.path) found = &f;
        if (!found) {
            ADD_FAILURE() << "not listed; warnings:\n" << all_warnings(report);
            continue;
        }
        EXPECT_EQ(found->state, FileState::Deleted);
        EXPECT_EQ(found->size, want.size);
        const auto bytes = test::read_candidate_bytes(*reader, *found);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), want.sha256);
    }
    EXPECT_EQ(wanted, 2);
}

TEST(ExtBackupChoice, TheSoundCopyIsTakenAndTheFaultNamedOrTheKindRefused) {
    struct Row {
        const char* name;
        const char* image;
        bool primary_unreadable;
        std::vector<const char*> warnings;  // parts of the warnings the scan must give
        const char* refusal;                // a part of the error when the scan is refused
    };
    const Row rows[] = {
        {"sound", "ext4-backup.img", false, {}, nullptr},
        {"block size 64 KiB: a 1 GiB volume on a 16 MiB source", "ext4-backup-log6.img", false,
         {"The ext superblock describes a volume the source does not hold (a volume of 1073741824 bytes against the "
          "backup's 16777216, on a source of 16777216 bytes), and its sound backup in group 1 one it does",
          BACKUP_TAKEN, ", which holds s_log_block_size 0 (this one 6)"},
         nullptr},
        {"8 inodes a group, 16 inodes", "ext4-backup-ipg8.img", false,
         {"The ext superblock's free inode count (s_free_inodes_count) is 4083, above its inode count "
          "(s_inodes_count) of 16", BACKUP_TAKEN,
          "s_inodes_count 4096 (this one 16) and s_inodes_per_group 2048 (this one 8)"},
         nullptr},
        {"inode tables past the volume", "ext4-backup-itable.img", false,
         {"The ext group descriptor of group 0 (byte 2048) puts its inode table (bg_inode_table) at block 17384, whose "
          "512 blocks run past the volume's 16384 blocks; the scan takes the inode table of its backup copy (byte 8390656)",
          "The ext group descriptor of group 1 (byte 2112) puts its inode table (bg_inode_table) at block 17384"},
         nullptr},
        {"primary superblock unreadable", "ext4-backup.img", true,
         {"The ext superblock at byte 1024 cannot be read (I/O error: ", BACKUP_TAKEN}, nullptr},
        {"bigalloc", "ext4-bigalloc.img", false, {},
         "The ext volume allocates its blocks in clusters of 4 blocks (the bigalloc feature, bit 0x200 of "
         "s_feature_ro_compat; s_log_cluster_size 4, s_log_block_size 2): the scan does not read such volumes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VTR_REQUIRE_FIXTURE(image, row.image);
        std::optional<UnreadableSectors> failing;
        if (row.primary_unreadable) failing.emplace(1024, 2048);
        // Listed as the volume list lists it, through the same failing reads.
        const VolumeInfo volume = test::image_volume(image);
        EXPECT_TRUE(volume.is_read_only_scan_supported) << volume.fs_type;
        const bool bigalloc = row.refusal != nullptr;
        // The size is the volume's own, not the 1 GiB a damaged block size claims.
        if (!bigalloc) {
            EXPECT_EQ(volume.total_bytes, 16u << 20);
        }
        test::ImageScan scan{test::new_scan_sink(test::scan_options(true, false, true))};
        scan.outcome = run_volume_scan(volume, test::scan_options(true, false, true), new_cancel_flag(), scan.sink);
        failing.reset();
        if (row.refusal) {
            ASSERT_FALSE(scan.outcome.has_value()) << all_warnings(*scan.outcome);
            const std::string error = fmt_recovery_error(scan.outcome.error());
            EXPECT_NE(error.find(row.refusal), std::string::npos) << error;
            EXPECT_EQ(error.find("damaged"), std::string::npos) << error;
            EXPECT_EQ(error.find("no backup superblock"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        const ScanReport& report = *scan.outcome;
        for (const char* part : row.warnings) EXPECT_TRUE(has_warning(report, part)) << part << "\n" << all_warnings(report);
        if (row.warnings.empty()) {
            EXPECT_FALSE(has_warning(report, "The ext ")) << all_warnings(report);
        }
        EXPECT_FALSE(has_warning(report, "The volume claims ")) << all_warnings(report);
        EXPECT_FALSE(has_warning(report, "ext block bitmaps")) << all_warnings(report);
        expect_deleted_files(image, report);
    }
}

// A place of group 0's descriptor past the volume in both the primary table and the
// copy in group 1: what stands on that place alone is given up, by name. A block
// bitmap costs the carving, not the group's inodes; an inode table costs the walk,
// not the carving.
TEST(ExtBackupChoice, APlaceNoCopyGivesCostsOnlyWhatStandsOnIt) {
    VTR_REQUIRE_FIXTURE(image, "ext4-backup.img");
    struct Row {
        const char* name;
        size_t at;  // in the descriptor
        const char* warning;
        bool files;
        const char* step_warning;  // names the place in the step that gave up
    };
    const Row rows[] = {
        {"block bitmap", 0,
         "The ext group descriptor of group 0 (byte 2048) puts its block bitmap (bg_block_bitmap) at block 16777215, "
         "past the volume's 16384 blocks; its backup copy (byte 8390656) puts its block bitmap (bg_block_bitmap) at "
         "block 16777215, past the volume's 16384 blocks too; the group's block bitmap cannot be read",
         true,
         "Failed to read ext block bitmaps; file signature candidates skipped: This file system does not currently "
         "support read-only scanning: The ext group descriptor of group 0 (byte 2048) puts its block bitmap"},
        {"inode table", 8, "(bg_inode_table) at block 16777215, whose 512 blocks run past the volume's 16384 blocks too",
         false,
         "ext deleted directory entry/inode scan stopped: This file system does not currently support read-only "
         "scanning: The ext root directory (inode 2) cannot be read: The ext group descriptor of group 0 (byte 2048) "
         "puts its inode table (bg_inode_table) at block 16777215"},
    };
    const std::vector<uint8_t> sound = test::read_file_bytes(image);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vtr-ext-place-" + std::to_string(::getpid()) + ".img")).string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = sound;
        for (const size_t table : {size_t{2048}, size_t{8390656}})
            for (size_t i = 0; i < 4; ++i) bytes[table + row.at + i] = i < 3 ? 0xFF : 0x00;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const test::ImageScan scan = test::scan_image(path, test::scan_options(true, false, true));
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        const ScanReport& report = *scan.outcome;
        EXPECT_TRUE(has_warning(report, row.warning)) << all_warnings(report);
        EXPECT_TRUE(has_warning(report, row.step_warning)) << all_warnings(report);
        if (row.files) expect_deleted_files(path, report, image);
        EXPECT_EQ(has_warning(report, "ext block bitmaps"), row.files) << all_warnings(report);
    }
    std::filesystem::remove(path);
}

// Bytes of the primary superblock and of the first descriptor block set to random
// values, as a failing disk leaves them, and on every other volume the same bytes of
// the copies in group 1 too: whatever the scan makes of each, a refusal, as the
// scan's error or a step's warning, says what failed after the sentence. (A volume
// whose magic is gone is no ext volume to the volume list: those are left out.)
TEST(ExtBackupChoice, EveryRefusalOfARandomlyDamagedVolumeNamesItsReason) {
    VTR_REQUIRE_FIXTURE(image, "ext4-backup.img");
    const std::vector<uint8_t> sound = test::read_file_bytes(image);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vtr-ext-mutant-" + std::to_string(::getpid()) + ".img")).string();
    constexpr size_t COPIES = 8193 * 1024 - 1024;  // group 1's superblock and descriptors, from the primary's
    constexpr size_t MAGIC = 1024 + 0x38;
    std::mt19937 random(38);
    int refusals = 0;
    for (int mutant = 0; mutant < 48; ++mutant) {
        std::vector<uint8_t> bytes = sound;
        std::string changed;
        bool magic = false;
        const int count = std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < count; ++i) {
            const size_t at = std::uniform_int_distribution<size_t>(1024, 3071)(random);
            const auto value = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
            bytes[at] = value;
            if (mutant % 2 == 1) bytes[at + COPIES] = value;
            magic = magic || at == MAGIC || at == MAGIC + 1;
            changed += " " + std::to_string(at);
        }
        if (magic) continue;
        SCOPED_TRACE("mutant " + std::to_string(mutant) + ", bytes" + changed);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const test::ImageScan scan = test::scan_image(path, test::scan_options(true, false, true));
        std::vector<std::string> texts;
        if (scan.outcome) texts = scan.outcome->warnings;
        else texts.push_back(fmt_recovery_error(scan.outcome.error()));
        for (const std::string& text : texts) {
            const size_t at = text.find(REFUSAL);
            if (at == std::string::npos) continue;
            ++refusals;
            const std::string reason = text.substr(at + REFUSAL.size());
            EXPECT_TRUE(reason.starts_with(": ") && reason.size() > 20) << text;
        }
    }
    std::filesystem::remove(path);
    // The seed's mutants include refusals (where the copies are damaged too).
    EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace vtr
