// META_BG volumes whose superblock a failing disk left with 0xFF bytes in the high
// half of the block count (s_blocks_count_hi, 0x150) or in the first meta block
// group (s_first_meta_bg, 0x104): each can claim a million groups or more. A whole
// scan asks the source for no more than the undamaged volume costs and says which
// field it did not believe. The backup superblock in group 1 stands in when it is
// sound; without it the inode count tells the true group count, but a first meta
// block group past the descriptor table leaves no way to find the descriptors, and
// the scan fails by name.
// Any other field of the primary that fails its checks (one group's size, the
// descriptor size, the first data block, the inode counts, the block size) is named
// the same way: the backup stands in, found also where the damaged field no longer
// tells where group 1 starts, and without a sound backup the scan fails by name:
// it never completes with nothing found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <unistd.h>

#include "disk/layouts/ext_superblock.h"
#include "disk/read_hook.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

// Where each backup superblock the volume keeps begins.
std::vector<size_t> backup_copies(const ExtSuperblock& sb) {
    std::vector<size_t> at;
    for (uint64_t g = 1; g < sb.group_count; ++g)
        if (sb.group_has_superblock(g)) at.push_back(static_cast<size_t>(sb.group_first_block(g) * sb.block_size));
    return at;
}

// What a whole scan asked of the source.
struct Asked {
    uint64_t requests = 0;
    uint64_t bytes = 0;
};

struct ScanSeen {
    test::ImageScan scan;
    Asked asked;
};

ScanSeen scan_counting(const std::string& path) {
    auto counts = std::make_shared<Asked>();
    auto mutex = std::make_shared<std::mutex>();
    set_source_fault_hook(std::make_shared<const SourceFaultHook>([counts, mutex](const VolumeInfo&, uint64_t, size_t length) {
        std::lock_guard lock(*mutex);
        ++counts->requests;
        counts->bytes += length;
        return 0;
    }));
    ScanSeen seen{test::scan_image(path, test::scan_options(true, false, true)), {}};
    set_source_fault_hook(nullptr);
    seen.asked = *counts;
    return seen;
}

std::set<std::string> deleted_ids(const ScanReport& report) {
    std::set<std::string> ids;
    for (const RecoverableFile& f : report.results)
        if (f.state == FileState::Deleted && f.source == DiscoverySource::ExtDirectory) ids.insert(f.id);
    return ids;
}

using test::all_warnings;
using test::has_warning;

struct Damage {
    const char* name;
    std::vector<std::pair<size_t, size_t>> ff_bytes;  // (superblock offset, byte count) set to 0xFF
    bool backup_too;                                  // the same bytes of the backup in group 1
    const char* warning;                              // a part of the warning naming the field
    bool refused;
};

constexpr const char* BACKUP_TAKEN = "; the scan takes the backup superblock in group 1 (byte ";
constexpr const char* NO_BACKUP =
    "; no backup superblock in group 1 or in the further groups that keep one (2, 3, 5, 7, 9, 25, 27, 49, the last "
    "group and those s_backup_bgs names) makes up for it";

TEST(ExtSuperblockDamage, ClaimedGroupsCostNothingAndTheFieldIsNamed) {
    const Damage damages[] = {
        {"high half, low byte", {{0x150, 1}}, false, "(s_blocks_count) claims ", false},
        {"high half, every byte", {{0x150, 4}}, false, "(s_blocks_count) claims ", false},
        {"high half, backup too", {{0x150, 4}}, true, "(s_blocks_count) claims ", false},
        {"first meta block group, low byte", {{0x104, 1}}, false, "(s_first_meta_bg) is 255, past the ", false},
        {"first meta block group, every byte", {{0x104, 4}}, false, "(s_first_meta_bg) is 4294967295, past the ",
         false},
        {"both, low bytes", {{0x150, 1}, {0x104, 1}}, false, "(s_first_meta_bg) is 255, past the ", false},
        {"both, every byte", {{0x150, 4}, {0x104, 4}}, false, "(s_first_meta_bg) is 4294967295, past the ", false},
        {"first meta block group, backup too", {{0x104, 1}}, true, "(s_first_meta_bg) is 255, past the ", true},
        {"both, every byte, backup too", {{0x150, 4}, {0x104, 4}}, true, "(s_first_meta_bg) is 4294967295, past the ",
         true},
    };
    // 1 KiB blocks in 64 groups of 1,024 blocks, and 4 KiB blocks in 96 groups of 256.
    for (const char* image_name : {"ext4-metabg.img", "ext4-metabg-4k.img"}) {
        SCOPED_TRACE(image_name);
        VTR_REQUIRE_FIXTURE(image, image_name);
        const ScanSeen clean = scan_counting(image);
        ASSERT_TRUE(clean.scan.outcome.has_value()) << fmt_recovery_error(clean.scan.outcome.error());
        const std::set<std::string> clean_deleted = deleted_ids(*clean.scan.outcome);
        ASSERT_FALSE(clean_deleted.empty());
        const std::vector<uint8_t> original = test::read_file_bytes(image);
        const auto sb = parse_ext_superblock(ByteView(original.data() + EXT_SUPERBLOCK_START, EXT_SUPERBLOCK_BYTES));
        ASSERT_TRUE(sb.has_value());
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("vtr-ext-damage-" + std::to_string(::getpid()) + ".img"))
                                     .string();
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            std::vector<uint8_t> bytes = original;
            for (const auto& [at, count] : d.ff_bytes) {
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(EXT_SUPERBLOCK_START + at), count, 0xFF);
                // Every copy the volume keeps: with one sound, the scan would read by it.
                if (d.backup_too)
                    for (const size_t copy : backup_copies(*sb))
                        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(copy + at), count, 0xFF);
            }
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const ScanSeen damaged = scan_counting(path);
            std::filesystem::remove(path);

            // No more than the undamaged volume costs, give or take the few reads
            // that differ and the further backups looked for where every copy is damaged
            // (a few hundred places over the layouts the fields leave): a walk over the
            // claimed groups asks a million descriptors.
            EXPECT_LE(damaged.asked.requests, clean.asked.requests + 1024);
            EXPECT_LE(damaged.asked.bytes, clean.asked.bytes + 1048576);
            if (d.refused) {
                // Nothing of the volume can be read: the scan fails and says why,
                // rather than completing with nothing.
                ASSERT_FALSE(damaged.scan.outcome.has_value());
                const std::string error = fmt_recovery_error(damaged.scan.outcome.error());
                EXPECT_NE(error.find(d.warning), std::string::npos) << error;
                EXPECT_NE(error.find(NO_BACKUP), std::string::npos) << error;
                continue;
            }
            ASSERT_TRUE(damaged.scan.outcome.has_value()) << fmt_recovery_error(damaged.scan.outcome.error());
            const ScanReport& report = *damaged.scan.outcome;
            EXPECT_TRUE(has_warning(report, d.warning)) << all_warnings(report);
            EXPECT_FALSE(has_warning(report, "The volume claims ")) << all_warnings(report);
            {
                // A count the inode count's groups take back is a repair: the sound
                // backup stands in when there is one.
                EXPECT_EQ(has_warning(report, BACKUP_TAKEN), !d.backup_too) << all_warnings(report);
                // The true groups, from the inode count or the backup: the scan is
                // the undamaged one.
                EXPECT_EQ(deleted_ids(report), clean_deleted);
            }
        }
    }
}

std::string temp_image_path() {
    return (std::filesystem::temp_directory_path() / ("vtr-ext-field-" + std::to_string(::getpid()) + ".img")).string();
}

// One field of the primary superblock as a failing disk leaves it.
struct FieldDamage {
    const char* field;
    size_t at;
    size_t width;
    uint64_t value;
};

uint64_t read_field(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

void write_field(std::vector<uint8_t>& bytes, size_t at, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ExtSuperblockDamage, AFieldFailingItsChecksTakesTheSoundBackupOrFailsTheScanByName) {
    const FieldDamage damages[] = {
        {"s_blocks_per_group", 0x20, 4, 0},
        // Eight blocks a group make 32 or 128 times the groups the inode count holds.
        {"s_blocks_per_group", 0x20, 4, 8},
        {"s_blocks_per_group", 0x20, 4, 0xFFFFFFFF},
        {"s_desc_size", 0xFE, 2, 0},
        {"s_desc_size", 0xFE, 2, 0xFFFF},
        {"s_first_data_block", 0x14, 4, 0xFFFFFFFF},
        {"s_inodes_count", 0x0, 4, 0},
        {"s_inodes_per_group", 0x28, 4, 1},
        {"s_inodes_per_group", 0x28, 4, 0xFFFFFFFF},
        {"s_log_block_size", 0x18, 4, 0x1F},
        {"s_log_block_size", 0x18, 4, 0xFFFFFFFF},
    };
    // 1 KiB blocks in groups of 1,024 blocks with one deleted file, and 4 KiB blocks
    // in groups of 256 with two: neither the standard group of 8 x block size, so
    // where group 1 starts comes from the primary's other fields.
    for (const char* image_name : {"ext4-metabg-4k.img", "ext4-metabg.img"}) {
        SCOPED_TRACE(image_name);
        VTR_REQUIRE_FIXTURE(image, image_name);
        const test::ImageScan clean = test::scan_image(image, test::scan_options(true, false, true));
        ASSERT_TRUE(clean.outcome.has_value()) << fmt_recovery_error(clean.outcome.error());
        const std::set<std::string> clean_deleted = deleted_ids(*clean.outcome);
        ASSERT_FALSE(clean_deleted.empty());
        const std::vector<uint8_t> original = test::read_file_bytes(image);
        const auto sb = parse_ext_superblock(ByteView(original.data() + EXT_SUPERBLOCK_START, EXT_SUPERBLOCK_BYTES));
        ASSERT_TRUE(sb.has_value());
        const std::string path = temp_image_path();
        for (const FieldDamage& d : damages) {
            for (const bool backup_too : {false, true}) {
                SCOPED_TRACE(std::string(d.field) + " = " + std::to_string(d.value) + (backup_too ? ", backup too" : ""));
                std::vector<uint8_t> bytes = original;
                write_field(bytes, EXT_SUPERBLOCK_START + d.at, d.width, d.value);
                if (backup_too)
                    for (const size_t copy : backup_copies(*sb)) write_field(bytes, copy + d.at, d.width, d.value);
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                const test::ImageScan damaged = test::scan_image(path, test::scan_options(true, false, true));
                std::filesystem::remove(path);
                const std::string named = "(" + std::string(d.field) + ")";
                // Every row runs, so each one that fails shows.
                if (backup_too) {
                    if (damaged.outcome.has_value()) {
                        ADD_FAILURE() << "the scan completed with " << damaged.outcome->results.size()
                                      << " results: " << all_warnings(*damaged.outcome);
                        continue;
                    }
                    const std::string error = fmt_recovery_error(damaged.outcome.error());
                    EXPECT_NE(error.find(named), std::string::npos) << error;
                    EXPECT_NE(error.find(NO_BACKUP), std::string::npos) << error;
                    continue;
                }
                if (!damaged.outcome.has_value()) {
                    ADD_FAILURE() << fmt_recovery_error(damaged.outcome.error());
                    continue;
                }
                const ScanReport& report = *damaged.outcome;
                EXPECT_EQ(deleted_ids(report), clean_deleted) << all_warnings(report);
                // The check that failed names the field, and so does what the
                // backup holds in its place.
                const std::string held = std::string(d.field) + " " +
                                         std::to_string(read_field(original, EXT_SUPERBLOCK_START + d.at, d.width)) +
                                         " (this one " + std::to_string(d.value) + ")";
                EXPECT_TRUE(has_warning(report, named)) << all_warnings(report);
                EXPECT_TRUE(has_warning(report, BACKUP_TAKEN)) << all_warnings(report);
                EXPECT_TRUE(has_warning(report, held)) << all_warnings(report);
                EXPECT_FALSE(has_warning(report, "ext block bitmaps")) << all_warnings(report);
            }
        }
    }
}

}  // namespace
}  // namespace vtr
