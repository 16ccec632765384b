/*
 * Checks that a volume reader hands back the bytes of the image file behind it, and that bad
 * ranges and targets fail with exact errors. The reader tests write a patterned image into a
 * temporary folder, wrap its path with image_volume and open it; those that go on to read compare
 * the result with the bytes they wrote. The last two tests need no file: one sorts path strings
 * into devices and others, and one raises a shared cancel flag through a copy.
 */
#include "disk/volume_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disk/cancel_flag.h"
#include "temp_files.h"

namespace vtr {
namespace {

// The supported flag has to be set here, because open_volume_reader refuses a volume without it
// before any read can be tried.
VolumeInfo image_volume(const std::string& path, uint64_t read_offset = 0) {
    VolumeInfo v;
    v.id = path;
    v.mount_point = path;
    v.fs_type = "NTFS";
    v.is_read_only_scan_supported = true;
    v.read_offset = read_offset;
    return v;
}

TEST(VolumeReader, ReadsAnyRangeOfAnImageAddingTheReadOffset) {
    test::TempDir dir;
    const auto data = test::patterned_bytes(20000);
    test::write_file(dir.file("img"), data);

    struct Case { uint64_t read_offset; uint64_t offset; size_t length; };
    // Starts and lengths are mostly off block boundaries. The last row ends exactly at the end: 7
    // + 19990 = 19997, plus 3 is 20000.
    const Case cases[] = {{0, 5, 3}, {0, 3000, 4000}, {0, 0, 20000}, {1000, 0, 512}, {4096, 4096, 8192}, {7, 19990, 3}};
    for (const auto& c : cases) {
        auto reader = open_volume_reader(image_volume(dir.file("img"), c.read_offset));
        ASSERT_TRUE(reader.has_value());
        // The length is that of the whole image; the read offset is not taken off it.
        EXPECT_EQ(reader->source_length(), 20000u);
        auto got = read_volume_bytes(*reader, c.offset, c.length);
        ASSERT_TRUE(got.has_value()) << c.offset;
        const auto from = data.begin() + static_cast<long>(c.read_offset + c.offset);
        EXPECT_EQ(*got, Bytes(from, from + static_cast<long>(c.length))) << c.offset;
    }
}

TEST(VolumeReader, FailsPastTheEndAndStaysUsable) {
    test::TempDir dir;
    const auto data = test::patterned_bytes(10000);
    test::write_file(dir.file("img"), data);
    auto reader = open_volume_reader(image_volume(dir.file("img")));
    ASSERT_TRUE(reader.has_value());

    // Bytes 9990 to 9999 exist, but 9990 + 20 passes the end by 10, so the whole read fails
    // instead of returning a short result.
    auto past = read_volume_bytes(*reader, 9990, 20);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(fmt_recovery_error(past.error()), "I/O error: failed to fill whole buffer");

    auto after = read_volume_bytes(*reader, 10, 2);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)[0], data[10]);
    // An empty read exactly at the end is still in range.
    EXPECT_TRUE(read_volume_bytes(*reader, 10000, 0).has_value());
}

TEST(VolumeReader, OverflowingOffsetsFailBeforeAnyRead) {
    test::TempDir dir;
    test::write_file(dir.file("img"), test::patterned_bytes(100));
    // This offset is 4096 below 2^64, so adding 8192 would wrap to 4096. That also lies past the
    // 100-byte image, so the error text is what proves the overflow was caught.
    auto reader = open_volume_reader(image_volume(dir.file("img"), UINT64_MAX - 4095));
    ASSERT_TRUE(reader.has_value());
    auto r = read_volume_bytes(*reader, 8192, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(fmt_recovery_error(r.error()), "Invalid NTFS structure: read offset overflow");
}

TEST(VolumeReader, OpenErrors) {
    test::TempDir dir;
    test::write_file(dir.file("img"), test::patterned_bytes(100));

    auto unsupported = image_volume(dir.file("img"));
    unsupported.is_read_only_scan_supported = false;
    auto refused = open_volume_reader(unsupported);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, RecoveryErrorKind::UnsupportedFileSystem);

    auto missing = open_volume_reader(image_volume(dir.file("missing")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_recovery_error(missing.error()),
              "I/O error: No such file or directory (os error 2): " + dir.file("missing"));

    auto folder = open_volume_reader(image_volume(dir.path().string()));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().os_code, EISDIR);
    EXPECT_EQ(folder.error().subject, dir.path().string());
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    auto pipe = open_volume_reader(image_volume(dir.file("pipe")));  // must not wait for a writer
    ASSERT_FALSE(pipe.has_value());
    // ESPIPE is the code for seeking on a pipe, which has no offsets to read at.
    EXPECT_EQ(pipe.error().os_code, ESPIPE);
    EXPECT_EQ(pipe.error().subject, dir.file("pipe"));

    // The mapping is called directly because a real refusal depends on the user running the test;
    // root would get none.
    EXPECT_EQ(open_error_from_errno(EACCES, "/dev/sdb").kind, RecoveryErrorKind::AdminRequired);
    EXPECT_EQ(open_error_from_errno(EPERM, "/dev/sdb").kind, RecoveryErrorKind::AdminRequired);
    EXPECT_EQ(fmt_recovery_error(open_error_from_errno(EACCES, "/dev/sdb")),
              "Administrator privileges are required to read the selected volume: /dev/sdb");
}

TEST(VolumeReader, DevicePaths) {
    struct Case { std::string_view path; bool device; };
    const Case cases[] = {
        {"/dev/sdb", true},
        {"/dev/nvme0n1p2", true},
        {"\\\\.\\C:", true},
        {"\\\\.\\PhysicalDrive1", true},
        {"\\\\?\\globalroot\\Device\\HarddiskVolumeShadowCopy1", true},
        {"/home/user/disk.img", false},
        {"\\\\?\\C:\\images\\disk.img", false},
        {"\\\\server\\share\\disk.img", false},
        {"relative/dev/sda", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_device_path(c.path), c.device) << c.path;
}

TEST(CancelFlag, IsSharedAndNeverLowered) {
    auto flag = new_cancel_flag();
    EXPECT_FALSE(is_cancelled(flag));
    CancelFlag copy = flag;
    request_cancel(copy);
    // A second request must leave the flag raised, not toggle it.
    request_cancel(copy);
    EXPECT_TRUE(is_cancelled(flag));
    EXPECT_FALSE(is_cancelled(new_cancel_flag()));
}

}  // namespace
}  // namespace vtr
