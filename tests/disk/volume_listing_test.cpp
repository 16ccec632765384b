// Volume and disk listing over small fake /proc, /sys and /dev trees in a temporary
// folder: the host's own disks are never touched.
#include "disk/volume_listing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "disk/volume_reader.h"
#include "sector_bytes.h"
#include "support/shell_commands.h"
#include "util/byte_view.h"
#include "temp_files.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

// A block device under sys/block with a queue, and its partition reachable as
// sys/dev/block/MAJ:MIN, as the kernel lays them out.
void add_sys_disk(const test::TempDir& t, const std::string& disk, const char* rotational, const char* discard,
                  const std::string& partition, const std::string& maj_min) {
    const fs::path sys = t.path() / "sys";
    // A null argument leaves its file out, which is how a test gets a disk whose kernel gives no
    // answer; that must come out as unknown, not as no.
    if (rotational) test::write_text((sys / "block" / disk / "queue" / "rotational").string(), std::string(rotational) + "\n");
    if (discard) test::write_text((sys / "block" / disk / "queue" / "discard_max_bytes").string(), std::string(discard) + "\n");
    // The count is in 512-byte sectors: 2048 of them make 1 MiB, whatever length the device node
    // itself has.
    test::write_text((sys / "block" / disk / "size").string(), "2048\n");
    if (partition.empty()) return;
    test::write_text((sys / "block" / disk / partition / "partition").string(), "1\n");
    test::write_text((sys / "block" / disk / partition / "uevent").string(), "MAJOR=8\nDEVNAME=" + partition + "\n");
    fs::create_directories(sys / "dev" / "block");
    // The target is relative to the link's own folder, sys/dev/block, so two steps up reach sys.
    // Following it ends in the partition's folder, whose parent is the disk with the queue files.
    // Creating a link that exists throws, so a tree can hold each maj_min once.
    fs::create_symlink("../../block/" + disk + "/" + partition, sys / "dev" / "block" / maj_min);
}

// Four blocks of 1 KiB fill the 4096 bytes exactly. The superblock starts at byte 1024, so a
// shorter buffer would not hold it.
Bytes ext4_device() {
    Bytes d(4096);
    test::put_ext_superblock(d, 0, 4, 0, 0x4, 0x40);
    return d;
}
// Eight sectors of 512 bytes: the volume is as long as its device.
Bytes ntfs_device() {
    Bytes d(4096);
    test::put_ntfs_boot(d, 0, 512, 8);
    return d;
}
// Written by hand, as sector_bytes.h has no FAT helper: the type text at 82, 512 bytes per sector
// at 11 and 8 sectors at 32, again 4096 bytes.
Bytes fat32_device() {
    Bytes d(4096);
    test::put_text(d, 82, "FAT32   ");
    test::put_le(d, 11, 512, 2);
    test::put_le(d, 32, 8, 4);
    test::put_signature(d, 0);
    return d;
}

// A whole fake machine whose files live as long as the object, since dir removes them when it
// goes. The four disks differ in what their queues answer: sda is solid state without discard, sdb
// rotational, sdc silent, sdd solid state with discard. Each partition's major:minor number must
// match its mountinfo line below, as that number ties a mount to its disk.
struct FakeHost {
    test::TempDir dir;
    SystemRoots roots;
    std::string usb_mount;

    FakeHost() {
        roots.mountinfo_path = dir.file("mountinfo");
        roots.sys_root = dir.file("sys");
        roots.dev_root = dir.file("dev");
        // The space is there on purpose: it has to survive the escaping in mountinfo.
        usb_mount = dir.file("media/usb stick");
        fs::create_directories(usb_mount);
        fs::create_directories(dir.file("mnt/fat"));
        add_sys_disk(dir, "sda", "0", "0", "sda1", "8:1");
        add_sys_disk(dir, "sdb", "1", "0", "sdb1", "8:17");
        add_sys_disk(dir, "sdc", nullptr, nullptr, "sdc1", "8:33");
        add_sys_disk(dir, "sdd", "0", "2147450880", "sdd1", "8:49");
        // sdc1 gets no node, so its file system can be named only from the mount table.
        test::write_file(dir.file("dev/sda1"), ext4_device());
        test::write_file(dir.file("dev/sdb1"), ntfs_device());
        test::write_file(dir.file("dev/sdd1"), fat32_device());
        fs::create_directories(dir.file("dev/disk/by-label"));
        // The link's name holds a literal backslash and x20, the form in which by-label folders
        // spell a space; its target ties the label to sdb1.
        fs::create_symlink("../../sdb1", dir.file("dev/disk/by-label/My\\x20Stick"));
        std::string escaped_usb = usb_mount;
        // mountinfo spells a space as a backslash and 040. Only the first space is replaced, so
        // the temporary folder's own path must hold none.
        escaped_usb.replace(escaped_usb.find(' '), 1, "\\040");
        // Of these seven lines four become volumes. The /home line repeats device 8:1, tmpfs has
        // no block device behind it, and the last line does not parse.
        test::write_text(roots.mountinfo_path,
                         "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                         "26 25 8:1 /home " + dir.file("mnt/home") + " rw shared:2 - ext4 /dev/sda1 rw\n"
                         "27 25 8:17 / " + escaped_usb + " rw,nosuid shared:3 - fuseblk /dev/sdb1 rw,user_id=0\n"
                         "28 25 0:45 / /tmp rw - tmpfs tmpfs rw\n"
                         "29 25 8:33 / /data rw - xfs /dev/sdc1 rw\n"
                         "30 25 8:49 / " + dir.file("mnt/fat") + " rw - vfat /dev/sdd1 rw\n"
                         "garbage line\n");
    }
};

TEST(VolumeListing, MountsOfBlockDevicesOnePerDevice) {
    FakeHost host;
    auto volumes = enumerate_volumes(host.roots);
    ASSERT_TRUE(volumes.has_value());
    ASSERT_EQ(volumes->size(), 4u);
    const VolumeInfo& root = (*volumes)[0];
    // The id lies under the fake dev root, although mountinfo says /dev/sda1, so later reads go to
    // the test's file and not to a real disk.
    EXPECT_EQ(root.id, host.roots.dev_root + "/sda1");
    EXPECT_EQ(root.mount_point, "/");
    EXPECT_EQ(root.fs_type, "ext4");
    EXPECT_TRUE(root.is_system);
    EXPECT_TRUE(root.total_bytes.has_value());  // statvfs of the real "/"
    EXPECT_EQ(root.media_kind, StorageMediaKind::Ssd);
    // A discard_max_bytes of 0 means the device takes no discards, a definite no and not a missing
    // answer.
    EXPECT_EQ(root.trim_enabled, false);
    EXPECT_EQ(root.reason, "Supports quick deleted-directory-entry scanning; use signature scan for fragmented files");

    const VolumeInfo& usb = (*volumes)[1];
    EXPECT_EQ(usb.fs_type, "NTFS");  // a fuseblk mount, named from its boot sector
    EXPECT_EQ(usb.mount_point, host.usb_mount);
    // Comes from the by-label link that leads to sdb1, with x20 turned back into a space.
    EXPECT_EQ(usb.label, "My Stick");
    EXPECT_FALSE(usb.reason.has_value());
    EXPECT_TRUE(usb.is_read_only_scan_supported);
    EXPECT_FALSE(usb.is_system);
    EXPECT_EQ(usb.media_kind, StorageMediaKind::Hdd);
    // sdb has the same discard limit of 0 as sda, whose answer is false; for this rotational disk
    // the value is left absent.
    EXPECT_FALSE(usb.trim_enabled.has_value());

    const VolumeInfo& data = (*volumes)[2];
    EXPECT_EQ(data.fs_type, "xfs");  // no device node to read: the kernel's name
    EXPECT_FALSE(data.is_read_only_scan_supported);
    EXPECT_EQ(data.reason, "xfs file system is not supported yet");
    // sdc has no rotational file, and silence must not be taken for either kind.
    EXPECT_EQ(data.media_kind, StorageMediaKind::Unknown);
    EXPECT_FALSE(data.total_bytes.has_value());
    EXPECT_FALSE(data.label.has_value());

    const VolumeInfo& fat = (*volumes)[3];
    // The mount table says vfat, which does not tell the FAT widths apart; the name comes from the
    // boot sector.
    EXPECT_EQ(fat.fs_type, "FAT32");
    EXPECT_EQ(fat.trim_enabled, true);
    // Each id here is a partition's own node, so its file system starts at byte 0, unlike a lost
    // partition read through its whole disk.
    for (const auto& v : *volumes) EXPECT_EQ(v.read_offset, 0u);
}

TEST(VolumeListing, SupportNotes) {
    const std::string quick = "Supports quick deleted-directory-entry scanning; use signature scan for fragmented files";
    struct Case { const char* fs; std::optional<std::string> reason; };
    // Names are compared exactly. "NTFS " with a trailing space gets neither the NTFS answer (no
    // reason at all) nor the "not supported" text, but a note of its own.
    const Case cases[] = {
        {"NTFS", std::nullopt},
        {"FAT32", quick},
        {"exFAT", quick},
        {"ext4", quick},
        {"NTFS ", "No recovery parser can confirm deleted state yet"},
        {"ReFS", "ReFS file system is not supported yet"},
        {"Unknown", "Unknown file system is not supported yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(volume_support_reason(c.fs), c.reason) << c.fs;
}

TEST(VolumeListing, FindVolumeByIdOrMountPointExactly) {
    FakeHost host;
    auto by_id = find_volume(host.roots.dev_root + "/sdb1", host.roots);
    ASSERT_TRUE(by_id.has_value());
    EXPECT_EQ(by_id->fs_type, "NTFS");
    auto by_mount = find_volume("/", host.roots);
    ASSERT_TRUE(by_mount.has_value());
    EXPECT_EQ(by_mount->fs_type, "ext4");
    auto missing = find_volume("/dev/sda1 ", host.roots);
    ASSERT_FALSE(missing.has_value());
    // The message repeats the text as it was given, trailing space included; nothing is trimmed to
    // make a match.
    EXPECT_EQ(fmt_recovery_error(missing.error()), "Selected volume not found: /dev/sda1 ");
}

TEST(VolumeListing, MissingMountinfoListsNothing) {
    SystemRoots roots;
    test::TempDir dir;
    roots.mountinfo_path = dir.file("absent");
    auto volumes = enumerate_volumes(roots);
    // A mount table that cannot be read gives an empty list and not an error, so callers must not
    // take an empty list as proof that nothing is mounted.
    ASSERT_TRUE(volumes.has_value());
    EXPECT_TRUE(volumes->empty());
}

TEST(VolumeListing, ParsesMountinfoEscapesAndOptionalFields) {
    // The number of optional fields varies (two here, none in the second line), so the lone dash
    // is what marks where the file system type and source follow. The second line has nothing
    // after its dash and is dropped.
    auto mounts = parse_mountinfo("36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 propagate_from:2 - ext3 /dev/root rw\n"
                                  "37 35 98:1 / /x rw - \n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].major, 98u);
    EXPECT_EQ(mounts[0].root, "/mnt1");
    EXPECT_EQ(mounts[0].mount_point, "/mnt/a b");
    EXPECT_EQ(mounts[0].fs_type, "ext3");
    EXPECT_EQ(mounts[0].source, "/dev/root");
}

// A device node that exists but cannot be opened for reading (a socket here stands
// in for a disk the user has no right to read).
void make_socket(const std::string& path) {
    // Opening a socket's node fails even for root, whereas permission bits would not stop a test
    // run as root.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // bind creates the node at this path and closing the descriptor leaves it there. snprintf
    // would cut a path longer than sun_path, so the caller checks the length first.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

TEST(DiskListing, WholeDisksUnderSysBlock) {
    FakeHost host;
    const fs::path block = host.dir.path() / "sys" / "block";
    for (const char* skipped : {"ram0", "zram0", "sr0", "fd0"}) fs::create_directories(block / skipped);
    test::write_text((block / "loop0" / "size").string(), "0\n");
    test::write_text((block / "loop1" / "size").string(), "2048\n");
    test::write_file(host.dir.file("dev/loop1"), Bytes(1048576));
    // Three times the 1 MiB that sys/block/sda/size claims: the expected size below shows that the
    // device's own length wins over the kernel's count.
    test::write_file(host.dir.file("dev/sda"), Bytes(3 * 1048576));
    test::write_file(host.dir.file("dev/sdb"), Bytes(0));  // no length, nor a count under /sys: size absent
    // add_sys_disk wrote 2048 here; left in place, it would give sdb a size of 1 MiB.
    fs::remove(block / "sdb" / "size");
    const std::string socket_path = host.dir.file("dev/sdc");
    // sun_path must also hold the closing zero byte, so a path of exactly its size is already too
    // long.
    if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) GTEST_SKIP() << "temporary path too long for a socket";
    make_socket(socket_path);
    // sdd has no device node: left out.

    auto disks = enumerate_physical_drives(host.roots);
    ASSERT_EQ(disks.size(), 4u);
    const std::string dev = host.roots.dev_root;
    // Indexes count the listed disks in name order, with no gaps for those left out. sdc cannot be
    // opened but stays in the list, without a size even though its sector count is present.
    const std::vector<PhysicalDiskInfo> expected = {
        {dev + "/loop1", 0, 1048576, StorageMediaKind::Unknown},
        {dev + "/sda", 1, 3 * 1048576, StorageMediaKind::Ssd},
        {dev + "/sdb", 2, std::nullopt, StorageMediaKind::Hdd},
        {dev + "/sdc", 3, std::nullopt, StorageMediaKind::Unknown},
    };
    EXPECT_EQ(disks, expected);
}

// A device whose seek to its end answers 0 (a virtual disk in a sandbox; /dev/zero
// here) takes its size from the kernel's sector count under /sys.
TEST(DiskListing, SizeFromTheKernelWhenTheDeviceSeeksToNothing) {
    test::TempDir dir;
    const SystemRoots roots{dir.file("mountinfo"), dir.file("sys"), dir.file("dev")};
    test::write_text(dir.file("sys/block/vda/size"), "536870912\n");
    fs::create_directories(dir.file("dev"));
    fs::create_symlink("/dev/zero", dir.file("dev/vda"));
    const auto disks = enumerate_physical_drives(roots);
    ASSERT_EQ(disks.size(), 1u);
    // 536870912 sectors of 512 bytes are 274877906944 bytes, or 256 GiB.
    EXPECT_EQ(disks[0].size_bytes, std::optional<uint64_t>(uint64_t{256} << 30));
}

// Without a count under /sys the device itself is asked.
TEST(DiskListing, BlockDeviceTellsItsOwnLength) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    test::TempDir dir;
    const std::string image = dir.file("disk.img");
    test::write_file(image, Bytes(3 * 1048576));
    // losetup prints the device it picked; its errors are dropped, so empty output means that none
    // could be attached and the test is skipped.
    const std::string loop = test::capture("losetup -f --show -r '" + image + "' 2>/dev/null");
    if (loop.empty()) GTEST_SKIP() << "no loop device";
    // Asked while the device is attached; the checks come after it is detached, so a failed one
    // leaves no loop device behind.
    const auto length = block_device_length(loop);
    test::sh("losetup -d '" + loop + "'");
    EXPECT_EQ(length, std::optional<uint64_t>(3 * 1048576));
    // Neither a character device nor a regular file is a block device, so both give no length
    // instead of 0.
    EXPECT_EQ(block_device_length("/dev/zero"), std::nullopt);
    EXPECT_EQ(block_device_length(image), std::nullopt);
}

TEST(DiskListing, AtMostThirtyTwoDisks) {
    test::TempDir dir;
    SystemRoots roots{dir.file("mountinfo"), dir.file("sys"), dir.file("dev")};
    for (int i = 0; i < 40; ++i) {
        // Two letters keep the 40 names distinct, from vdaa (i = 0) over vdba (i = 26) to vdbn (i
        // = 39).
        const std::string name = "vd" + std::string(1, static_cast<char>('a' + i / 26)) + std::string(1, static_cast<char>('a' + i % 26));
        fs::create_directories(dir.path() / "sys" / "block" / name);
        test::write_file(dir.file("dev/" + name), Bytes(512));
    }
    auto disks = enumerate_physical_drives(roots);
    ASSERT_EQ(disks.size(), MAX_PHYSICAL_DRIVES);
    // Indexes start at 0, so the last of 32 disks has 31.
    EXPECT_EQ(disks.back().index, 31u);
}

// An image file answers with the device it lives on; a partition with its disk.
TEST(StorageMedia, ImageFilesAnswerForTheirDevice) {
    test::TempDir dir;
    test::write_file(dir.file("disk.img"), Bytes(4096));
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("disk.img").c_str(), &st), 0);
    const std::string maj_min = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // The fake tree claims the number of the real device that holds the temporary folder, so a
    // lookup through the image's own st_dev lands on sdx3 and from there on the queue of sdx.
    add_sys_disk(dir, "sdx", "1", "0", "sdx3", maj_min);
    SystemRoots roots{dir.file("mountinfo"), dir.file("sys"), dir.file("dev")};
    EXPECT_EQ(query_seek_penalty(dir.file("disk.img"), roots), ANSWER_YES);
    EXPECT_EQ(query_trim_enabled(dir.file("disk.img"), roots), ANSWER_NO);
    SystemRoots empty{dir.file("mountinfo"), dir.file("nothing"), dir.file("dev")};
    // The same file with no sys tree to ask: the answer is unknown, not a default.
    EXPECT_EQ(query_seek_penalty(dir.file("disk.img"), empty), ANSWER_UNKNOWN);
}

TEST(StorageMedia, AnswersMapToKinds) {
    // The sense is reversed here: no seek penalty means solid state. An unknown answer keeps its
    // own value in both mappings and never turns into a no.
    EXPECT_EQ(media_kind_from_seek_penalty(ANSWER_NO), StorageMediaKind::Ssd);
    EXPECT_EQ(media_kind_from_seek_penalty(ANSWER_YES), StorageMediaKind::Hdd);
    EXPECT_EQ(media_kind_from_seek_penalty(ANSWER_UNKNOWN), StorageMediaKind::Unknown);
    EXPECT_EQ(trim_from_answer(ANSWER_NO), false);
    EXPECT_EQ(trim_from_answer(ANSWER_YES), true);
    EXPECT_EQ(trim_from_answer(ANSWER_UNKNOWN), std::nullopt);
    EXPECT_EQ(query_seek_penalty("/nonexistent/vtr-device"), ANSWER_UNKNOWN);
    EXPECT_EQ(query_trim_enabled("/nonexistent/vtr-device"), ANSWER_UNKNOWN);
}

}  // namespace
}  // namespace vtr
