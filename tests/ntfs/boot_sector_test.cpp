/*
 * Checks how an NTFS boot sector is read and what is computed from it: cluster and record sizes,
 * volume size and a fallback $MFT run. boot_bytes() writes a sector and boot() parses it, after
 * which the tests call the size functions or validate_ntfs_geometry on the result. Parsing accepts
 * geometry that cannot be used, such as zero sectors per cluster, and the separate validation step
 * refuses it. Products too large for 64 bits are expected to saturate at UINT64_MAX.
 */
#include <gtest/gtest.h>

#include "ntfs/boot_sector.h"
#include "support/ntfs_generators.h"

using namespace vtr;
using vtr::gen::put16;
using vtr::gen::put64;

namespace {

Bytes boot_bytes(uint16_t bytes_per_sector, uint8_t sectors_per_cluster, int8_t clusters_per_record,
                 uint64_t mft_lcn = 4, uint64_t total_sectors = 32768, size_t size = 512) {
    Bytes b(size, 0);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    put16(b, 11, bytes_per_sector);
    b[13] = sectors_per_cluster;
    put64(b, 40, total_sectors);
    put64(b, 48, mft_lcn);
    // The record size field is signed: -10 is stored as the byte 0xF6.
    b[64] = static_cast<uint8_t>(clusters_per_record);
    return b;
}

NtfsBootSector boot(uint16_t bps, uint8_t spc, int8_t cpr, uint64_t mft_lcn = 4) {
    // The result is dereferenced unchecked, so the arguments must pass the parser. Bad geometry
    // does, which lets the validation test use this helper.
    return *parse_ntfs_boot_sector(boot_bytes(bps, spc, cpr, mft_lcn));
}

}  // namespace

TEST(BootSector, ParsesTheFieldsAndRejectsShortOrForeignSectors) {
    const auto parsed = parse_ntfs_boot_sector(boot_bytes(512, 8, -10, 786432, 123456, 4096));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bytes_per_sector, 512);
    EXPECT_EQ(parsed->sectors_per_cluster, 8);
    EXPECT_EQ(parsed->clusters_per_file_record, -10);
    EXPECT_EQ(parsed->mft_lcn, 786432u);
    EXPECT_EQ(parsed->total_sectors, 123456u);
    // 786432 clusters x 4096 bytes.
    EXPECT_EQ(cluster_byte_offset(*parsed, parsed->mft_lcn), 3221225472u);

    Bytes short_sector = boot_bytes(512, 8, -10);
    short_sector.resize(511);
    const auto too_short = parse_ntfs_boot_sector(short_sector);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error(), RecoveryError::invalid_ntfs("boot sector is shorter than 512 bytes"));

    Bytes fat = boot_bytes(512, 8, -10);
    // One changed byte in the identifier makes this another file system, which has its own error
    // kind, apart from a damaged NTFS sector.
    std::memcpy(fat.data() + 3, "NTFS  X ", 8);
    const auto foreign = parse_ntfs_boot_sector(fat);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, RecoveryErrorKind::UnsupportedFileSystem);
}

TEST(BootSector, RecordSizeAndClusterSizeRules) {
    // A positive cpr counts clusters, while zero or a negative one is a power of two in bytes: -10
    // gives 2^10 = 1024. An spc up to 0x80 is a plain sector count; above that it means 2^(256 -
    // spc) sectors, so 0xF4 (244) gives 2^12 = 4096 sectors.
    struct Case { const char* name; uint16_t bps; uint8_t spc; int8_t cpr; uint64_t cluster; uint64_t record; };
    const Case cases[] = {
        {"1 KiB records whatever the cluster", 512, 8, -10, 4096, 1024},
        {"4 KiB records", 4096, 1, -12, 4096, 4096},
        {"one cluster per record", 512, 8, 1, 4096, 4096},
        {"two 4 KiB clusters", 4096, 1, 2, 4096, 8192},
        {"exponent 0 gives 1 byte", 512, 8, 0, 4096, 1},
        {"128 sectors is the count", 512, 0x80, -10, 65536, 1024},
        {"0xF4: 2^12 sectors of 512 = 2 MiB", 512, 0xF4, -10, 2u << 20, 1024},
        {"0xFF: 2 sectors", 512, 0xFF, -10, 1024, 1024},
    };
    for (const Case& c : cases) {
        const NtfsBootSector b = boot(c.bps, c.spc, c.cpr);
        EXPECT_EQ(bytes_per_cluster(b), c.cluster) << c.name;
        EXPECT_EQ(file_record_size(b), c.record) << c.name;
    }
    // Exponents of 64 and more saturate instead of shifting past the width.
    EXPECT_EQ(decode_sectors_per_cluster(0x81), UINT64_MAX);
    // The saturated sector count must stay saturated when multiplied by 512; a wrapped product
    // would look like an ordinary small cluster.
    EXPECT_EQ(bytes_per_cluster(boot(512, 0x81, -10)), UINT64_MAX);
    // 0xC0 is 192, so the exponent is 64, the first one that does not fit in 64 bits.
    EXPECT_EQ(cluster_byte_offset(boot(512, 0xC0, -10, 1ULL << 40), 1ULL << 40), UINT64_MAX);
}

TEST(BootSector, GeometryValidationRefusesWhatWouldDivideByZeroOrAllocateWithoutBound) {
    struct Case { const char* name; uint16_t bps; uint8_t spc; int8_t cpr; uint64_t mft_lcn; bool ok; };
    // Among the refused cases, 127 clusters of 2 MiB would need a 254 MiB buffer per record, and
    // cluster 2^60 x 4096 bytes is offset 2^72.
    const Case cases[] = {
        {"ordinary volume", 512, 8, -10, 786432, true},
        {"4Kn volume", 4096, 1, -12, 4, true},
        {"2 MiB clusters", 512, 0xF4, -10, 4, true},
        {"zero sectors per cluster", 512, 0, -10, 4, false},
        {"zero bytes per sector", 0, 8, -10, 4, false},
        {"odd sector size", 520, 8, -10, 4, false},
        {"record exponent -63", 512, 8, -63, 4, false},
        {"record exponent 0 (1 byte)", 512, 8, 0, 4, false},
        {"127 clusters of 2 MiB per record", 512, 0xF4, 127, 4, false},
        {"8 KiB records", 4096, 1, 2, 4, false},
        {"cluster exponent 127", 512, 0x81, -10, 4, false},
        {"$MFT past 2^64 bytes", 512, 8, -10, 1ULL << 60, false},
    };
    for (const Case& c : cases) {
        const auto geometry = validate_ntfs_geometry(boot(c.bps, c.spc, c.cpr, c.mft_lcn));
        EXPECT_EQ(geometry.has_value(), c.ok) << c.name;
        if (!geometry) {
            EXPECT_EQ(geometry.error().kind, RecoveryErrorKind::InvalidNtfs) << c.name;
        }
    }
    // Total sectors x sector size saturates.
    const auto huge = parse_ntfs_boot_sector(boot_bytes(4096, 1, -12, 4, UINT64_MAX));
    ASSERT_TRUE(huge);
    EXPECT_EQ(validate_ntfs_geometry(*huge)->volume_bytes, UINT64_MAX);
}

TEST(BootSector, FallbackMftLayoutCoversTheRequestedBytes) {
    const NtfsBootSector b = boot(512, 8, -10, 786432);
    // Asking for 0 bytes still gives one run long enough for a single 1024-byte file record, so
    // the first record can be read.
    const auto none = mft_runs_from_boot_sector(b, 0);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].vcn, 0u);
    EXPECT_EQ(none[0].lcn, 786432u);
    EXPECT_EQ(none[0].byte_offset, 3221225472u);
    EXPECT_EQ(none[0].clusters, 1u);
    EXPECT_EQ(none[0].byte_len, 1024u);

    EXPECT_EQ(mft_runs_from_boot_sector(b, 10)[0].byte_len, 1024u);
    const auto seven = mft_runs_from_boot_sector(b, 7 * 1024);
    // 7168 bytes need two clusters of 4096, rounded up.
    EXPECT_EQ(seven[0].clusters, 2u);
    EXPECT_EQ(seven[0].byte_len, 7168u);   // not rounded to whole clusters

    const NtfsBootSummary summary = summarize_boot_sector(boot(512, 0xF4, -10));
    EXPECT_EQ(summary.bytes_per_cluster, 2u << 20);
    EXPECT_EQ(summary.file_record_size, 1024u);
}
