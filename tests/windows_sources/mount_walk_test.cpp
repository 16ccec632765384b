// The volume's root mount and the walk beneath it, over synthetic mountinfo tables
// and a temporary tree. A block node made with the temporary folder's own device
// numbers stands for a mounted volume, so no real mount is needed for the lookup.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../disk/temp_files.h"
#include "windows_sources/beneath_walk.h"
#include "windows_sources/file_times.h"
#include "windows_sources/volume_root.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

// Builds one line of the kernel's mountinfo format: id, parent, device, root within the file
// system, mount folder, options, an optional field, then " - " and the type, source and super
// options. The source is the same for all lines, so a device can be told apart by its major and
// minor numbers alone.
std::string mountinfo_line(int id, const std::string& maj_min, const std::string& root, const std::string& dir,
                           const std::string& type) {
    return std::to_string(id) + " 1 " + maj_min + " " + root + " " + dir + " rw,relatime shared:1 - " + type +
           " /dev/loop0 rw\n";
}

TEST(RootMounts, KeepOnlyMountsOfTheDeviceThatShowItsRoot) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> expected_dirs;
    };
    // The fourth field decides: "/" means the mount shows the whole file system, while "/sub"
    // shows just one folder, in which the volume's paths would lead to the wrong place. The table
    // writes a space in a folder name as \040, octal for 32, which has to be decoded before the
    // folder can be opened.
    const Case cases[] = {
        {"fuseblk at its root", mountinfo_line(30, "7:0", "/", "/mnt/win", "fuseblk"), {"/mnt/win"}},
        {"only a bind mount of a sub-folder", mountinfo_line(30, "7:0", "/sub", "/mnt/sub", "fuseblk"), {}},
        {"two mounts, in mount order",
         mountinfo_line(30, "7:0", "/", "/mnt/a", "fuseblk") + mountinfo_line(31, "7:0", "/sub", "/mnt/b", "fuseblk") +
             mountinfo_line(32, "7:0", "/", "/mnt/c", "fuseblk"),
         {"/mnt/a", "/mnt/c"}},
        {"another device only", mountinfo_line(30, "7:1", "/", "/mnt/other", "fuseblk"), {}},
        {"none", "", {}},
        {"escaped folder name", mountinfo_line(30, "7:0", "/", "/mnt/my\\040disk", "fuseblk"), {"/mnt/my disk"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> dirs;
        for (const auto& m : root_mounts_of(parse_mountinfo(c.table), 7, 0)) dirs.push_back(m.mount_point);
        EXPECT_EQ(dirs, c.expected_dirs) << c.name;
    }
}

class VolumeRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the tests can rely on the node being there.
        if (::geteuid() != 0) GTEST_SKIP() << "making a block node needs root";
        struct stat st {};
        ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
        // The numbers are those of the file system that holds the temporary folder, so a check of
        // an opened folder's device against the node succeeds for folders in it.
        maj_min = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        node = tmp.file("disk-node");
        // The temporary folder's own device numbers: its "mount" is the folder itself.
        if (::mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0) GTEST_SKIP() << "no block nodes here";
        fs::create_directories(tmp.path() / "root" / "Users");
    }

    SystemRoots with_table(const std::string& table) {
        // The file has the same name at each call and SystemRoots gets its path, not its text. A
        // later call therefore also changes the table behind the objects handed out earlier.
        test::write_text(tmp.file("mountinfo"), table);
        SystemRoots roots;
        roots.mountinfo_path = tmp.file("mountinfo");
        return roots;
    }

    // Describes the node as a mounted NTFS volume and leaves the other fields at their defaults;
    // the cases below change one or two fields of it.
    VolumeInfo mounted_volume(const std::string& mount_point) {
        VolumeInfo v;
        v.id = node;
        v.mount_point = mount_point;
        v.fs_type = "NTFS";
        return v;
    }

    test::TempDir tmp;
    std::string maj_min;
    std::string node;
};

TEST_F(VolumeRootTest, UsesTheRootMountOfTheDeviceNotTheGivenMountPoint) {
    const std::string root_dir = (tmp.path() / "root").string();
    // The usable mount comes last, so the lookup must pass over two others. The first shows a
    // sub-folder. The second claims the root of the right device, but the folder now there belongs
    // to another file system, which shows only when the opened folder's device is compared.
    const std::string table = mountinfo_line(40, maj_min, "/sub", "/somewhere/else", "fuseblk") +
                              mountinfo_line(41, maj_min, "/", "/proc", "fuseblk") +  // now another file system
                              mountinfo_line(42, maj_min, "/", root_dir, "fuseblk");
    // The node lives outside /dev, so the device itself is asked for (the volume's
    // gate, a device path, is the next test's).
    auto root = open_device_root(node, with_table(table));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->mount_dir, root_dir);
    struct stat st {};
    ASSERT_EQ(::fstat(root->fd.get(), &st), 0);
    // The recorded inode must be that of the folder behind the descriptor, so that the two
    // describe the same folder.
    EXPECT_EQ(st.st_ino, root->inode);
    EXPECT_TRUE(fs::exists(tmp.path() / "root" / "Users"));
}

TEST_F(VolumeRootTest, NoRootWithoutAMountedDeviceAtOffsetZero) {
    const std::string root_dir = (tmp.path() / "root").string();
    // This table does list a root mount of the node's device, so no case below can be put down to
    // a missing mount.
    const SystemRoots listed = with_table(mountinfo_line(42, maj_min, "/", root_dir, "fuseblk"));
    struct Case {
        const char* name;
        VolumeInfo volume;
    };
    VolumeInfo at_offset = mounted_volume(root_dir);
    at_offset.read_offset = 1048576;
    VolumeInfo no_mount_point = mounted_volume("");
    VolumeInfo image = mounted_volume(root_dir);
    image.id = tmp.file("image.img");
    test::write_text(image.id, "not a device");
    VolumeInfo unlisted_node = mounted_volume(root_dir);  // a block node, but not under /dev
    VolumeInfo windows_form = mounted_volume("C:\\");
    windows_form.id = "\\\\.\\C:";
    const Case cases[] = {
        {"partition at an offset", at_offset},
        {"empty mount point", no_mount_point},
        {"image file", image},
        {"drive path of another system", windows_form},
        {"device outside /dev", unlisted_node},
    };
    for (const auto& c : cases) EXPECT_FALSE(open_volume_root(c.volume, listed).has_value()) << c.name;

    // The same node and table do open when the device is asked for directly. The refusal of the
    // node outside /dev thus comes from open_volume_root's own check of the volume.
    EXPECT_TRUE(open_device_root(node, listed).has_value());

    // A prepared record claiming "/" for a device that no mount shows: "/" is
    // another device's root.
    const SystemRoots unlisted = with_table(mountinfo_line(42, "250:250", "/", "/", "ext4"));
    EXPECT_FALSE(open_device_root(node, unlisted).has_value());
    // The folder exists and is on the right device, so the root field "/sub" is the one sign that
    // this mount does not show the volume's root.
    const SystemRoots only_bind = with_table(mountinfo_line(42, maj_min, "/sub", root_dir, "fuseblk"));
    EXPECT_FALSE(open_device_root(node, only_bind).has_value());
    EXPECT_FALSE(open_device_root(tmp.file("image.img"), listed).has_value()) << "a file is no device";
}

TEST(VolumePaths, SplitRefusesParentNames) {
    struct Case {
        std::string path;
        std::optional<std::vector<std::string>> expected;
    };
    // Both slashes separate, and empty and "." parts are dropped. A ".." refuses the whole path;
    // it is not resolved. The text with a NUL needs its length of 4 spelled out, because a plain
    // literal would end at the NUL, as would a name handed to the kernel. Names that merely
    // contain dots, such as "a..b" and "...", are ordinary.
    const Case cases[] = {
        {"\\Users\\bob\\a.txt", std::vector<std::string>{"Users", "bob", "a.txt"}},
        {"Users/bob//./a.txt\\", std::vector<std::string>{"Users", "bob", "a.txt"}},
        {"\\", std::vector<std::string>{}},
        {"\\Users\\..\\etc", std::nullopt},
        {"..", std::nullopt},
        {std::string("\\a\0b", 4), std::nullopt},
        {"\\a..b\\...", std::vector<std::string>{"a..b", "..."}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_volume_path(c.path), c.expected) << c.path;
    const std::vector<std::string> names{"Windows.old", "Users"};
    EXPECT_EQ(join_volume_path(names), "\\Windows.old\\Users");
    // No names at all stand for the root, the counterpart of "\" splitting into an empty list
    // above.
    EXPECT_EQ(join_volume_path({}), "\\");
}

// Users/Bob/Docs/Report.docx, an ambiguous pair, links in and out, special files.
class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = tmp.path() / "vol";
        fs::create_directories(base / "Users" / "Bob" / "Docs");
        test::write_text((base / "Users" / "Bob" / "Docs" / "Report.docx").string(), "report bytes");
        // Two folders that differ only in case need a case-sensitive file system below the
        // temporary folder.
        fs::create_directories(base / "Dup");
        fs::create_directories(base / "dup");
        fs::create_symlink("/etc", base / "out");                             // outside the mount
        // The target is an absolute host path, so a walk that follows it has to recognise the
        // mount's own folder at its start and carry on from the root.
        fs::create_symlink((base / "Users").string(), base / "junction");     // absolute, inside
        fs::create_symlink("Users/Bob", base / "relative");                   // relative, inside
        fs::create_symlink("Users/Bob/Docs/Report.docx", base / "file-link");
        // Points to itself, so nothing but a limit on hops ends the attempt to follow it.
        fs::create_symlink("loop", base / "loop");
        ASSERT_EQ(::mkfifo((base / "Users" / "Bob" / "pipe.lnk").c_str(), 0600), 0);
        auto opened = open_root_folder(base.string());
        ASSERT_TRUE(opened.has_value());
        root = std::move(*opened);
    }

    static std::vector<std::string> names(std::initializer_list<const char*> list) {
        return std::vector<std::string>(list.begin(), list.end());
    }

    test::TempDir tmp;
    fs::path base;
    VolumeRoot root;
};

TEST_F(WalkTest, NamesMatchExactlyElseTheSingleCaseFoldedEntry) {
    BeneathWalker walk(root);
    // No part is spelled as on disk, so each folder on the way has to be searched without regard
    // to case.
    auto file = walk.open_file(names({"users", "BOB", "docs", "report.DOCX"}));
    ASSERT_TRUE(file.has_value());
    // The result carries the names as stored on disk, not as asked for, and the relative path is
    // built from them.
    EXPECT_EQ(file->names, names({"Users", "Bob", "Docs", "Report.docx"}));
    EXPECT_EQ(file->relative_path(), "Users/Bob/Docs/Report.docx");
    // The file holds 12 bytes and the bound is 6, so the head ends after the first word.
    auto head = read_file_head_bounded(file->fd.get(), 6);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::string(head->begin(), head->end()), "report");

    // An exact match wins even though another entry folds to the same name; folding matters only
    // when no entry is spelled exactly so.
    EXPECT_TRUE(walk.open_folder(names({"Dup"})).has_value());
    EXPECT_TRUE(walk.open_folder(names({"dup"})).has_value());
    EXPECT_FALSE(walk.open_folder(names({"DUP"})).has_value()) << "two entries fold alike: neither is chosen";
    // Refused although "Users/.." would still end inside the volume: the name itself is not
    // accepted, wherever it leads.
    EXPECT_FALSE(walk.open_folder(names({"Users", ".."})).has_value());
    EXPECT_FALSE(walk.open_file(names({"Users", "Bob", "Docs", "missing.docx"})).has_value());
    EXPECT_FALSE(walk.open_file(names({"Users", "Bob", "Docs"})).has_value()) << "a folder is no file";
}

TEST_F(WalkTest, OpensNoLinkFifoDeviceOrOtherMount) {
    BeneathWalker walk(root);
    // Opening refuses links wherever they lead, so the two that stay inside the volume are here as
    // well. The existence check of the next test does follow those.
    const std::vector<std::vector<std::string>> refused_folders = {
        names({"out"}), names({"junction"}), names({"relative"}), names({"loop"})};
    for (const auto& path : refused_folders) EXPECT_FALSE(walk.open_folder(path).has_value()) << path[0];
    EXPECT_FALSE(walk.open_file(names({"file-link"})).has_value());
    // An ordinary open for reading would wait here for a writer, so the test ending at all is part
    // of what is checked.
    EXPECT_FALSE(walk.open_file(names({"Users", "Bob", "pipe.lnk"})).has_value()) << "returns at once, unread";
    // The link is in the middle of the path this time, so checking the last name alone would not
    // be enough.
    EXPECT_FALSE(walk.open_file(names({"out", "passwd"})).has_value());

    // The checks above need no privileges and have already counted; a failure among them is still
    // reported.
    if (::geteuid() != 0) GTEST_SKIP() << "device nodes and mounts need root";
    ASSERT_EQ(::mknod((base / "null.lnk").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    EXPECT_FALSE(walk.open_file(names({"null.lnk"})).has_value());
    fs::create_directories(base / "inner");
    // A second file system now sits on a folder of the tree. Its files are regular and their names
    // are plain, so only the change of mount on the way can tell the walk to stop.
    ASSERT_EQ(::mount("vtr-walk-test", (base / "inner").c_str(), "tmpfs", 0, "size=64k"), 0);
    test::write_text((base / "inner" / "x.txt").string(), "x");
    EXPECT_FALSE(walk.open_folder(names({"inner"})).has_value());
    EXPECT_FALSE(walk.open_file(names({"inner", "x.txt"})).has_value());
    // The mount must be gone before the temporary folder is removed. The checks since mounting are
    // expectations and not asserts, so a failure there still reaches this line. An unmount without
    // flags fails as busy while a descriptor is open inside, so success also shows that the walk
    // kept none.
    EXPECT_EQ(::umount2((base / "inner").c_str(), 0), 0);
}

TEST_F(WalkTest, ExistenceFollowsOnlyLinksIntoTheMount) {
    BeneathWalker walk(root);
    struct Case {
        std::vector<std::string> path;
        bool exists;
    };
    // Links are followed at the start, in the middle and at the end of a path, and the names after
    // them still match without regard to case. "out" leads to /etc, so the answer is no even where
    // the host has a passwd file. The FIFO counts as existing, since only its presence is asked
    // for.
    const Case cases[] = {
        {names({"Users", "Bob", "Docs", "REPORT.docx"}), true},
        {names({"junction", "bob", "Docs", "Report.docx"}), true},
        {names({"relative", "Docs", "Report.docx"}), true},
        {names({"file-link"}), true},
        {names({"out", "passwd"}), false},
        {names({"loop"}), false},
        {names({"Users", "Bob", "Docs", "gone.docx"}), false},
        {names({"Users", "Bob", "pipe.lnk"}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(walk.exists_beneath(c.path), c.exists) << c.path[0] << "/" << c.path.back();
}

TEST_F(WalkTest, LinkChainsStopAtFortyHops) {
    // link0 -> link1 -> ... -> linkN -> Users
    auto chain = [&](int length, const std::string& prefix) {
        // Link i points to link i + 1 and the last one to Users, so the length is the number of
        // hops: length 3 gives a0 to a1 to a2 to Users. The targets are relative and stay in the
        // volume, which leaves the hop count as the only reason for a refusal.
        for (int i = 0; i < length; ++i)
            fs::create_symlink(i + 1 < length ? prefix + std::to_string(i + 1) : std::string("Users"),
                               base / (prefix + std::to_string(i)));
    };
    chain(MAX_LINK_HOPS, "a");
    chain(MAX_LINK_HOPS + 1, "b");
    BeneathWalker walk(root);
    // Asking for Bob behind the chain makes sure the last hop was really taken and Users entered.
    // The first chain uses up the limit exactly, the second is one hop longer.
    EXPECT_TRUE(walk.exists_beneath(names({"a0", "Bob"})));
    EXPECT_FALSE(walk.exists_beneath(names({"b0", "Bob"})));
}

TEST_F(WalkTest, ListingIsReadOnceAndFoundInMemory) {
    BeneathWalker walk(root);
    auto users = walk.open_folder(names({"Users"}));
    ASSERT_TRUE(users.has_value());
    // The walker owns the listing and hands out a pointer to it, so the caller must not free it or
    // use it once the walker is gone.
    const FolderListing* first = walk.listing(users->fd.get());
    ASSERT_NE(first, nullptr);
    // Bob is the one entry: the "." and ".." of the folder are not listed.
    ASSERT_EQ(first->entries().size(), 1u);
    // A name added after the first listing is not seen through the kept one.
    fs::create_directories(base / "Users" / "Alice");
    // The same pointer shows that the kept listing was handed out again and the folder was not
    // read anew. Names are thus looked up as they were at the first reading, for as long as the
    // walker keeps it.
    EXPECT_EQ(walk.listing(users->fd.get()), first);
    EXPECT_FALSE(first->find("alice").has_value());
    EXPECT_EQ(first->find("BOB"), std::optional<std::string_view>("Bob"));

    // Read directly, the folder now holds Bob and Alice. The bound of one keeps a single entry,
    // whichever comes first, and the flag tells that something was left out.
    auto fresh = FolderListing::read(users->fd.get(), 1);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->entries().size(), 1u);
    EXPECT_TRUE(fresh->truncated());
}

TEST(FileTimes, ConvertAndMarkTimesBefore1970) {
    struct Case {
        uint64_t filetime;
        int64_t ms;
    };
    // 10000 steps make a millisecond, and a part of one is rounded down, not towards zero: 9999
    // steps after 1970 give 0, while a single step before it gives -1. Zero, the year 1601,
    // becomes -116444736000000000 / 10000 = -11644473600000, so times before 1970 stay negative
    // here.
    const Case cases[] = {
        {116444736000000000ULL, 0},
        {116444736000000000ULL + 10000, 1},
        {116444736000000000ULL + 9999, 0},
        {116444736000000000ULL - 1, -1},
        {0, -11644473600000},
        {133000000000000000ULL, 1655526400000},
    };
    for (const auto& c : cases) EXPECT_EQ(signed_filetime_to_unix_ms(c.filetime), c.ms) << c.filetime;
    // The two helpers treat a time before 1970 differently: clue_time_ms raises it to 0,
    // copy_time_ms drops it. Zero itself is kept by copy_time_ms, and a missing time stays missing
    // in clue_time_ms.
    EXPECT_EQ(clue_time_ms(-5), 0);
    EXPECT_EQ(clue_time_ms(std::nullopt), std::nullopt);
    EXPECT_EQ(copy_time_ms(-5), std::nullopt);
    EXPECT_EQ(copy_time_ms(0), 0);
}

TEST(FileTimes, ReadsModifiedTimeAndSizeOfAnOpenFile) {
    test::TempDir tmp;
    const std::string path = tmp.file("old.txt");
    test::write_text(path, "12345");
    // The first entry leaves the access time alone. Nanoseconds count forward even when the
    // seconds are negative, so this is 86399.5 seconds before 1970, or -86400000 + 500
    // milliseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 500000000}};  // a day before 1970, plus half a second
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto read = read_file_times(fd.get());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size, 5u);
    EXPECT_EQ(read->modified_ms, -86400000 + 500);
    // The negative time read from a real file goes through both helpers, with the same split as
    // above: no time for a copy, 0 for a clue.
    EXPECT_EQ(copy_time_ms(read->modified_ms), std::nullopt);
    EXPECT_EQ(clue_time_ms(read->modified_ms), 0);
}

}  // namespace
}  // namespace vtr
