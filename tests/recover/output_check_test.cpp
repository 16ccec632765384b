// The output-folder check against real storage: loop devices with partitions,
// mounted file systems, a FUSE-mounted image, links and "..". Needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "recover/output_check.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"
#include "support/ci_skip.h"
#include "support/shell_commands.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

// Two disks as loop devices (the first with two partitions), their file systems
// mounted, an image file loop-mounted and an NTFS image mounted through FUSE.
// Everything made here is unmounted and detached by name when the test ends.
class StorageRig {
public:
    // Stops at the first step that fails and returns false. Each attach or mount records its undo
    // command as soon as it succeeds, so the destructor can take back a half-built rig. Only the
    // FUSE mount is optional: its failure leaves fuse_ok false and the rest usable.
    bool build() {
        const std::string w = work.path().string();
        if (sh("truncate -s 64M " + w + "/disk.img") != 0) return false;
        // In sectors of 512 bytes the first partition is 20 MiB and ends at 2048 + 40960 = 43008,
        // exactly where the second begins; that one takes the rest of the disk.
        if (sh("printf 'start=2048, size=40960, type=83\\nstart=43008, type=83\\n' | sfdisk -q " + w + "/disk.img") != 0)
            return false;
        disk = attach(w + "/disk.img", true);
        if (disk.empty()) return false;
        // The partition nodes can appear some time after the attach. The wait asks for them again
        // every 100 ms, for about five seconds at most, and goes by the nodes themselves, not by
        // what partx returns.
        for (int i = 0; i < 50 && !(fs::exists(disk + "p1") && fs::exists(disk + "p2")); ++i) {
            sh("partx -a " + disk);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!fs::exists(disk + "p2")) return false;
        if (!make_ext4_and_mount(disk + "p1", w + "/p1") || !make_ext4_and_mount(disk + "p2", w + "/p2")) return false;

        if (sh("truncate -s 16M " + w + "/other.img") != 0) return false;
        other = attach(w + "/other.img", false);
        if (other.empty() || !make_ext4_and_mount(other, w + "/other")) return false;

        // An image file that is also mounted (through a loop device of its own).
        if (sh("truncate -s 16M " + w + "/image.img && mkfs.ext4 -q -F " + w + "/image.img") != 0) return false;
        image_loop = attach(w + "/image.img", false);
        if (image_loop.empty() || !mount(image_loop, w + "/image-mnt")) return false;

        // A file system in an image file that lives on the first partition.
        if (sh("truncate -s 8M " + w + "/p1/inner.img && mkfs.ext4 -q -F " + w + "/p1/inner.img") != 0) return false;
        // Writes to this mount end up in inner.img and so on the first partition, though the mount
        // has a loop device of its own.
        inner_loop = attach(w + "/p1/inner.img", false);
        if (inner_loop.empty() || !mount(inner_loop, w + "/inner-mnt")) return false;

        // An NTFS image mounted through FUSE straight from the file.
        if (sh("truncate -s 8M " + w + "/fuse.img && mkntfs -Q -F -f " + w + "/fuse.img") == 0) {
            fs::create_directories(w + "/fuse-mnt");
            if (sh("ntfs-3g " + w + "/fuse.img " + w + "/fuse-mnt") == 0) {
                undo.push_back("umount '" + w + "/fuse-mnt'");
                fuse_ok = true;
            }
        }
        fs::create_directory_symlink(w + "/p1", w + "/link-to-p1");
        return true;
    }

    // Undone in the reverse order of making: a loop device backed by a file on a
    // mounted partition must go before that partition can be unmounted.
    ~StorageRig() {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            // A device or mount can stay busy for a moment after its last use, so each command is
            // tried up to 20 times before the next one gets its turn. The scratch folder is a
            // member and goes only after this body, when the mounts inside it have been taken
            // down.
            for (int i = 0; i < 20 && sh(*it) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    VolumeInfo source(const std::string& id) const {
        VolumeInfo v;
        v.id = id;
        v.is_read_only_scan_supported = true;
        return v;
    }
    std::string at(const std::string& relative) const { return (work.path() / relative).string(); }

    ScratchDir work;
    std::string disk, other, image_loop, inner_loop;
    bool fuse_ok = false;

private:
    // Returns the device that losetup printed, or an empty string when the output is anything but
    // a loop device. Only a device that was really attached gets a detach command.
    std::string attach(const std::string& file, bool partitions) {
        std::string dev = capture(std::string("losetup ") + (partitions ? "-P " : "") + "-f --show " + file);
        if (dev.rfind("/dev/loop", 0) != 0) return "";
        undo.push_back("losetup -d " + dev);
        return dev;
    }
    bool mount(const std::string& dev, const std::string& dir) {
        fs::create_directories(dir);
        if (sh("mount " + dev + " " + dir) != 0) return false;
        undo.push_back("umount '" + dir + "'");
        return true;
    }
    bool make_ext4_and_mount(const std::string& dev, const std::string& dir) {
        return sh("mkfs.ext4 -q -F " + dev) == 0 && mount(dev, dir);
    }

    std::vector<std::string> undo;  // shell commands that take back what was made
};

// True when the folder is turned down. The message is checked here as well, so a folder that fails
// for some other reason, such as a path that cannot be resolved, does not pass as a refusal.
bool refused(const VolumeInfo& source, const std::string& folder) {
    auto checked = check_output_outside_source(source, folder);
    if (checked) return false;
    EXPECT_EQ(fmt_recovery_error(checked.error()), "Recovery output cannot be written to the source volume being scanned");
    return true;
}

}  // namespace

class OutputCheckRig : public ::testing::Test {
protected:
    // The rig is slow to build, so one instance serves the whole suite. Without root nothing is
    // built and shared stays null; after a failed build it is not null, but built is false, and
    // the teardown still removes what was made.
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        shared = new StorageRig();
        built = shared->build();
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        // The test bodies use shared without checking it, so a run without root or without a
        // finished rig has to end here.
        VTR_REQUIRE_ROOT("loop devices and mounts");
        if (!built) VTR_SKIP_OR_FAIL_IN_CI("could not build loop devices with partitions here");
    }
    static inline StorageRig* shared = nullptr;
    static inline bool built = false;
};

TEST_F(OutputCheckRig, DecidesByDeviceNotByPathText) {
    const StorageRig& rig = *shared;

    const VolumeInfo partition = rig.source(rig.disk + "p1");
    const VolumeInfo whole_disk = rig.source(rig.disk);
    const VolumeInfo image_file = rig.source(rig.at("image.img"));
    struct Case {
        const char* name;
        // The last case binds this reference to a temporary. Brace initialization of an aggregate
        // keeps that temporary alive as long as the array; giving the struct a constructor would
        // end that and leave the reference dangling.
        const VolumeInfo& source;
        std::string folder;
        bool refuse;
    } cases[] = {
        {"same device", partition, rig.at("p1/out"), true},
        {"same device, the mount point itself", partition, rig.at("p1"), true},
        {"same disk, other partition", partition, rig.at("p2/out"), true},
        {"other disk", partition, rig.at("other/out"), false},
        {"system disk", partition, rig.at("beside"), false},
        {"symlinked parent", partition, rig.at("link-to-p1/new/deeper"), true},
        {"dot-dot out of another disk", partition, rig.at("other/new/../../p1/x"), true},
        {"dot-dot out of the scanned device", partition, rig.at("p1/new/../../other/x"), false},
        {"not yet existing folder", partition, rig.at("p1/a/b/c"), true},
        {"not yet existing, elsewhere", partition, rig.at("other/a/b/c"), false},
        {"whole disk: a partition of it", whole_disk, rig.at("p2/out"), true},
        {"whole disk: another disk", whole_disk, rig.at("other/out"), false},
        {"whole disk: beside its backing file", whole_disk, rig.at("beside"), false},
        {"image file: beside it", image_file, rig.at("beside"), false},
        {"image file: inside its loop mount", image_file, rig.at("image-mnt/out"), true},
        {"image file: other disk", image_file, rig.at("other/out"), false},
        {"loop mount of a file on the scanned partition", partition, rig.at("inner-mnt/out"), true},
        {"loop mount of a file on another partition's disk", rig.source(rig.other), rig.at("inner-mnt/out"), false},
    };
    // The folders are chosen so that their text misleads: a path under "other" that ends on p1, a
    // link to p1, and mounts whose data lies in a file elsewhere. Another partition of the scanned
    // disk is refused too, while the file system that merely holds the disk's or image's backing
    // file is accepted.
    for (const auto& c : cases) EXPECT_EQ(refused(c.source, c.folder), c.refuse) << c.name << ": " << c.folder;
    EXPECT_FALSE(fs::exists(rig.at("p1/a"))) << "a refused folder must not be created";

    // This mount comes straight from the image file, with no loop device in between to lead back
    // to it, so it is a case of its own. It runs only where the mount could be made.
    if (rig.fuse_ok) {
        EXPECT_TRUE(refused(rig.source(rig.at("fuse.img")), rig.at("fuse-mnt/out")));
        EXPECT_FALSE(refused(rig.source(rig.at("fuse.img")), rig.at("other/out")));
    }
}

TEST_F(OutputCheckRig, RecoveryOntoTheScannedDeviceCreatesNothing) {
    const StorageRig& rig = *shared;
    ScanReport report;
    report.volume = rig.source(rig.disk + "p1");
    report.volume.mount_point = "/";  // a volume mounted at "/" must not refuse everything

    // No files are asked for, yet the call fails: the folder is checked before anything else is
    // done with it. The missing parent "new" shows that no part of the path was created either.
    auto refused_call = recover_files(report, {}, rig.at("p2/new/out"), {});
    ASSERT_FALSE(refused_call.has_value());
    EXPECT_EQ(fmt_recovery_error(refused_call.error()),
              "Recovery output cannot be written to the source volume being scanned");
    EXPECT_FALSE(fs::exists(rig.at("p2/new")));

    // The same report with a folder on another disk is accepted, and the folder is created even
    // though there is nothing to recover.
    auto accepted = recover_files(report, {}, rig.at("other/out"), {});
    EXPECT_TRUE(accepted.has_value());
    EXPECT_TRUE(fs::is_directory(rig.at("other/out")));
}

TEST(OutputCheck, ResolvesLinksAndDotDotBeforeTheFolderExists) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "real" / "sub");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // Expected paths start from the resolved scratch folder, because the result has its links
    // resolved and the scratch path may contain some itself.
    const fs::path base = fs::canonical(dir.path());
    // The input path, the folder it stands for, and the deepest part of that folder that already
    // exists. In "link/new/../sub/./x" the missing "new" is cancelled by the "..", so the answer
    // is real/sub/x with real/sub as the existing part. "new/../../" climbs out of the scratch
    // folder, and there both answers are its parent.
    struct Case {
        std::string in;
        fs::path folder, existing;
    } cases[] = {
        {(dir.path() / "link/sub/new").string(), base / "real/sub/new", base / "real/sub"},
        {(dir.path() / "link/new/../sub/./x").string(), base / "real/sub/x", base / "real/sub"},
        {(dir.path() / "link/../link/a/b").string(), base / "real/a/b", base / "real"},
        {(dir.path() / "new/../../").string(), base.parent_path(), base.parent_path()},
    };
    for (const auto& c : cases) {
        auto r = resolve_output_folder(c.in);
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(r->folder, c.folder) << c.in;
        EXPECT_EQ(r->existing_ancestor, c.existing) << c.in;
    }
    // An empty path is an error and does not stand for the current folder.
    EXPECT_FALSE(resolve_output_folder("").has_value());
}
