/*
 * Checks the low 32 bits of the volume serial read from a boot sector. Images are built with the
 * file systems' own tools, and the serial found in the first sector is compared with the one given
 * to the tool or reported by fsstat. Blank, cut and misnamed sectors must give no serial.
 */
#include "windows_sources/volume_serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/copysrc_cases.h"

namespace vtr {
namespace {

// Boot sectors of real file systems, made by their own tools with a known serial.
TEST(VolumeSerial, ReadsTheSerialOfEachFileSystem) {
    test::ScratchDir dir("volume-serial");
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char* name;
        const char* fs_type;
        std::string make;  // builds IMG
        std::optional<uint32_t> serial;  // nothing: read from fsstat
    };
    const std::string img = test::shell_quote(dir.path() + "/v.img");
    const Case cases[] = {
        {"FAT12", "FAT12", "mkfs.fat -F 12 -C -i 1234ABCD " + img + " 2048", 0x1234ABCD},
        {"FAT16", "FAT16", "mkfs.fat -F 16 -C -i 0BADF00D " + img + " 20480", 0x0BADF00D},
        {"FAT32", "FAT32", "mkfs.fat -F 32 -C -i CAFEBABE " + img + " 40960", 0xCAFEBABE},
        {"exFAT", "exFAT", "truncate -s 4M " + img + " && mkfs.exfat " + img + " && exfatlabel -i " + img + " 0x5EED1234",
         0x5EED1234},
        {"NTFS", "NTFS", "truncate -s 2M " + img + " && mkntfs -Q -F -f " + img, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one image path, and truncate keeps the bytes of an existing file, so the
        // last image is removed first.
        ASSERT_EQ(test::sh("rm -f " + img + " && " + c.make), 0);
        uint32_t expected = 0;
        if (c.serial) {
            expected = *c.serial;
        } else {
            const std::string line = test::capture("fsstat " + img + " | grep 'Volume Serial Number'");
            // With a shorter line, size() - 8 would wrap around and substr would throw.
            ASSERT_GE(line.size(), 8u);
            // An NTFS serial has 64 bits; its last eight hex digits are the low half, so
            // 1122334455667788 gives 0x55667788.
            expected = static_cast<uint32_t>(std::stoul(line.substr(line.size() - 8), nullptr, 16));
        }
        const Bytes sector = test::read_file_bytes(dir.path() + "/v.img");
        ASSERT_GE(sector.size(), VOLUME_SERIAL_SECTOR_BYTES);
        const ByteView first(sector.data(), VOLUME_SERIAL_SECTOR_BYTES);
        EXPECT_EQ(volume_serial_low32(first, c.fs_type), expected);
        // The same bytes named as another file system give no serial, and so no clue.
        if (std::string(c.fs_type).starts_with("FAT")) {
            EXPECT_EQ(volume_serial_low32(first, "ext4"), std::nullopt);
        }
    }
}

TEST(VolumeSerial, ShortOrForeignSectorsGiveNone) {
    const Bytes empty;
    const Bytes zeros(512, 0);
    // Long enough for the "NTFS" name at offset 3, but it ends before the serial at offset 72, so
    // the length must be checked as well as the name.
    Bytes ntfs_cut(40, 0);
    std::memcpy(ntfs_cut.data() + 3, "NTFS    ", 8);
    EXPECT_EQ(volume_serial_low32(empty, "NTFS"), std::nullopt);
    EXPECT_EQ(volume_serial_low32(zeros, "NTFS"), std::nullopt);
    EXPECT_EQ(volume_serial_low32(zeros, "FAT32"), std::nullopt);  // no extended signature
    EXPECT_EQ(volume_serial_low32(ntfs_cut, "NTFS"), std::nullopt);
}

}  // namespace
}  // namespace vtr
