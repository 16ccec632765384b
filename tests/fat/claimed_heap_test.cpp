// A boot sector whose cluster count claims far more than the source holds: the
// walks and the allocation maps size what they keep by the clusters the source
// really holds, so a 4 KiB image claiming four billion clusters costs kilobytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "disk/byte_source.h"
#include "fat/exfat_walk.h"
#include "fat/fat_walk.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/largest_allocation.h"

namespace vtr {
namespace {

constexpr size_t MiB = 1 << 20;

using test::LargestAllocation;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

struct ClaimCase {
    const char* name;
    const char* image;
    size_t kept_bytes;      // the image is cut to its first bytes
    size_t count_offset;    // the boot sector field that claims the clusters
    uint32_t claimed;
    size_t backup_at = 0;   // a backup boot sector claiming the same, else 0
};

TEST(ClaimedHeap, CountsPastTheSourceCostNoMemory) {
    const ClaimCase cases[] = {
        // exFAT cluster count, the largest that is not a mark.
        {"exfat-4k", "exfat.img", 4096, 0x5C, 0xFFFFFFF4u},
        {"exfat-boot-sector-only", "exfat.img", 512, 0x5C, 0xFFFFFFF4u},
        // FAT32 total sectors: the cluster count follows it up to the FAT32 maximum.
        // Both copies claim it: a sound backup would make up for the primary.
        {"fat32-64k", "fat32.img", 65536, 0x20, 0xFFFFFFFFu, 6 * 512},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        VTR_REQUIRE_FIXTURE(image, c.image);
        std::vector<uint8_t> bytes = test::read_file_bytes(image);
        bytes.resize(c.kept_bytes);
        put32(bytes, c.count_offset, c.claimed);
        if (c.backup_at != 0) put32(bytes, c.backup_at + c.count_offset, c.claimed);
        MemorySource source{ByteView(bytes)};
        std::vector<std::string> warnings;
        LargestAllocation largest;
        if (const auto geometry = read_exfat_geometry(source)) {
            ASSERT_GT(uint64_t{geometry->cluster_count}, uint64_t{1} << 30);
            (void)walk_exfat_volume(source, *geometry, std::nullopt, warnings);
            (void)load_exfat_allocation_map(source, *geometry, std::nullopt);
        } else {
            const auto boot = read_fat_boot_info(source);
            ASSERT_TRUE(boot.has_value());
            ASSERT_GT(uint64_t{boot->cluster_count}, uint64_t{1} << 26);
            (void)walk_fat_volume(source, *boot, std::nullopt, warnings);
            (void)build_fat_allocation_map(source, *boot, std::nullopt);
        }
        EXPECT_LT(largest.bytes(), MiB) << "largest allocation " << largest.bytes();
    }
}

}  // namespace
}  // namespace vtr
