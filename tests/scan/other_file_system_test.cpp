// A volume that holds two file systems' structures at its start (an NTFS boot sector
// written into the unused first sectors of an ext volume, as a partition tool that
// formats without wiping leaves it) is scanned as the one it is typed as, and the
// scan says the other is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr const char* OTHER_WARNING = "Another file system's structures are present: the volume also holds ";

struct OtherCase {
    const char* name;
    bool ntfs_boot_sector;  // the first 512 bytes of ntfs-basic.img over the ext image's
    const char* scanned_as;
    const char* expected;   // the warning's end; nothing: no such warning
};

TEST(OtherFileSystem, AVolumeHoldingTwoFileSystemsSaysSo) {
    VTR_REQUIRE_FIXTURE(ext_image, "ext4.img");
    VTR_REQUIRE_FIXTURE(ntfs_image, "ntfs-basic.img");
    const std::vector<uint8_t> boot_sector = [&] {
        auto bytes = test::read_file_bytes(ntfs_image);
        bytes.resize(512);
        return bytes;
    }();
    const OtherCase cases[] = {
        {"ext alone", false, "ext4", nullptr},
        {"ext with an NTFS boot sector", true, "ext4", "an NTFS boot sector; it is scanned as ext4 only"},
    };
    for (const OtherCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = test::read_file_bytes(ext_image);
        if (c.ntfs_boot_sector) std::copy(boot_sector.begin(), boot_sector.end(), bytes.begin());
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("vtr-other-fs-" + std::to_string(::getpid()) + ".img"))
                                     .string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        VolumeInfo volume = test::image_volume(path);
        volume.fs_type = c.scanned_as;
        volume.is_read_only_scan_supported = true;
        const ScanOptions options = test::scan_options(true, false, false);
        ScanSink sink = test::new_scan_sink(options);
        const auto report = run_volume_scan(volume, options, new_cancel_flag(), sink);
        std::filesystem::remove(path);
        ASSERT_TRUE(report.has_value()) << fmt_recovery_error(report.error());
        const auto& w = report->warnings;
        const auto found = std::find_if(w.begin(), w.end(), [](const std::string& t) { return t.starts_with(OTHER_WARNING); });
        if (!c.expected) {
            EXPECT_EQ(found, w.end()) << *found;
            continue;
        }
        ASSERT_NE(found, w.end());
        EXPECT_EQ(*found, std::string(OTHER_WARNING) + c.expected);
        // The ext scan still finds the deleted files it finds without the boot sector.
        EXPECT_FALSE(report->results.empty());
    }
}

}  // namespace
}  // namespace vtr
