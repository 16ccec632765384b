// META_BG volumes whose superblock a failing disk left with 0xFF bytes in the high
// half of the block count (s_blocks_count_hi, 0x150) or in the first meta block
// group (s_first_meta_bg, 0x104): each can claim a million groups or more. A whole
// scan asks the source for no more than the undamaged volume costs and says which
// field it did not believe. The inode count tells the true group count; a first
// meta block group past the descriptor table leaves no way to find the
// descriptors, so the backup superblock in group 1 stands in, and when that one is
// damaged too the volume is refused by name.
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

bool has_warning(const ScanReport& report, const std::string& part) {
    for (const std::string& w : report.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

std::string all_warnings(const ScanReport& report) {
    std::string text;
    for (const std::string& w : report.warnings) text += w + "\n";
    return text;
}

struct Damage {
    const char* name;
    std::vector<std::pair<size_t, size_t>> ff_bytes;  // (superblock offset, byte count) set to 0xFF
    bool backup_too;                                  // the same bytes of the backup in group 1
    const char* warning;                              // a part of the warning naming the field
    bool refused;
};

constexpr const char* BACKUP_TAKEN = "; the scan takes the backup superblock in group 1 (byte ";
constexpr const char* NO_BACKUP = "; no backup superblock in group 1 makes up for it";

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
        const size_t backup = static_cast<size_t>(sb->group_first_block(1) * sb->block_size);
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("vtr-ext-damage-" + std::to_string(::getpid()) + ".img"))
                                     .string();
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            std::vector<uint8_t> bytes = original;
            for (const auto& [at, count] : d.ff_bytes) {
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(EXT_SUPERBLOCK_START + at), count, 0xFF);
                if (d.backup_too) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(backup + at), count, 0xFF);
            }
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const ScanSeen damaged = scan_counting(path);
            std::filesystem::remove(path);
            ASSERT_TRUE(damaged.scan.outcome.has_value()) << fmt_recovery_error(damaged.scan.outcome.error());
            const ScanReport& report = *damaged.scan.outcome;

            // No more than the undamaged volume costs, give or take the few reads
            // that differ: a walk over the claimed groups asks a million descriptors.
            EXPECT_LE(damaged.asked.requests, clean.asked.requests + 64);
            EXPECT_LE(damaged.asked.bytes, clean.asked.bytes + 1048576);

            EXPECT_TRUE(has_warning(report, d.warning)) << all_warnings(report);
            EXPECT_FALSE(has_warning(report, "The volume claims ")) << all_warnings(report);
            const bool meta_damage = std::string(d.warning).starts_with("(s_first_meta_bg)");
            if (d.refused) {
                EXPECT_TRUE(has_warning(report, NO_BACKUP)) << all_warnings(report);
                EXPECT_TRUE(has_warning(report, "ext deleted directory entry/inode scan stopped: "));
                EXPECT_TRUE(deleted_ids(report).empty());
            } else {
                EXPECT_EQ(has_warning(report, BACKUP_TAKEN), meta_damage) << all_warnings(report);
                // The true groups, from the inode count or the backup: the scan is
                // the undamaged one.
                EXPECT_EQ(deleted_ids(report), clean_deleted);
            }
        }
    }
}

}  // namespace
}  // namespace vtr
