// The snapshot search over snapshot roots that are temporary trees (the real
// devices and mounts are the end-to-end test's).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "../disk/temp_files.h"
#include "util/hash.h"
#include "windows_sources/snapshot_copies.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

RecoverableFile deleted(const std::string& path, RecoveryQuality quality = RecoveryQuality::Partial) {
    RecoverableFile f;
    f.id = "mft-" + path;
    f.path = path;
    f.name = path.substr(path.find_last_of("\\/") + 1);
    f.extension = "txt";
    f.quality = quality;
    f.state = FileState::Deleted;
    return f;
}

class SnapshotSearch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : {"old", "new"}) fs::create_directories(tmp.path() / s / "Users" / "bob");
        put("old", "Users/bob/a.txt", "old a");
        put("new", "Users/bob/a.txt", "new a!");
        put("old", "Users/bob/only_old.txt", "only old");
        put("new", "Users/bob/b.txt", "b");
        put("new", "Users/bob/same.txt", "12345");
        put("new", "Users/bob/ancient.txt", "x");
        const timespec times[2] = {{0, UTIME_OMIT}, {-1000, 0}};
        ::utimensat(AT_FDCWD, (tmp.path() / "new/Users/bob/ancient.txt").c_str(), times, 0);
        fs::create_directories(tmp.path() / "new" / "Users" / "bob" / "folder.txt");
        fs::create_symlink("/etc/passwd", tmp.path() / "new" / "Users" / "bob" / "link.txt");
        ::mkfifo((tmp.path() / "new" / "Users" / "bob" / "pipe.txt").c_str(), 0600);
        fs::create_symlink("/", tmp.path() / "new" / "escape");
    }

    void put(const std::string& snapshot, const std::string& relative, const std::string& text) {
        test::write_text((tmp.path() / snapshot / relative).string(), text);
    }

    std::vector<SnapshotRoot> roots() {
        std::vector<SnapshotRoot> out;
        for (const char* s : {"old", "new"})
            out.push_back(SnapshotRoot{std::string("/dev/snap-") + s, *open_root_folder((tmp.path() / s).string())});
        return out;
    }

    test::TempDir tmp;
};

TEST_F(SnapshotSearch, TakesEachDeletedPathOnceFromTheNewestSnapshotHoldingARegularFile) {
    RecoverableFile same = deleted("\\Users\\bob\\same.txt", RecoveryQuality::Excellent);
    same.size = 5;
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "new/Users/bob/same.txt").c_str(), &st), 0);
    same.modified_ms = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    RecoverableFile in_use = deleted("\\Users\\bob\\b.txt");
    in_use.state = FileState::InUse;
    const std::vector<RecoverableFile> results = {
        deleted("\\Users\\bob\\a.txt"),
        deleted("\\users\\BOB\\only_old.TXT"),
        deleted("\\USERS\\bob\\A.TXT"),  // the same path again
        in_use,
        deleted("Users\\bob\\b.txt"),
        deleted("C:\\Users\\bob\\b.txt"),
        deleted("\\Users\\bob\\b.txt:stream"),
        deleted("\\Users\\bob\\folder.txt"),
        deleted("\\Users\\bob\\link.txt"),
        deleted("\\Users\\bob\\pipe.txt"),
        deleted("\\escape\\etc\\passwd"),
        deleted("\\Users\\..\\..\\etc\\passwd"),
        deleted("\\\\\\"),
        same,
        deleted("\\Users\\bob\\ancient.txt"),
    };
    const auto snapshots = roots();
    const auto found = find_copies_in_snapshots(snapshots, results, CancelFlag{});

    ASSERT_EQ(found.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"\\Users\\bob\\a.txt", "new"},
        {"\\users\\BOB\\only_old.TXT", "old"},
        {"Users\\bob\\b.txt", "new"},
        {"\\Users\\bob\\ancient.txt", "new"},
    };
    for (size_t i = 0; i < found.size(); ++i) {
        const RecoverableFile& c = found[i];
        const auto& [path, snapshot] = expected[i];
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.name, path.substr(path.find_last_of('\\') + 1));
        EXPECT_EQ(c.extension, std::optional<std::string>("txt"));
        EXPECT_EQ(c.state, FileState::Deleted);
        EXPECT_EQ(c.quality, RecoveryQuality::Excellent);
        EXPECT_EQ(c.source, DiscoverySource::ShadowCopy);
        EXPECT_EQ(c.notes, std::vector<std::string>{SHADOW_COPY_NOTE});
        ASSERT_TRUE(c.cached_copy_root && c.cached_copy_path);
        EXPECT_EQ(c.cached_copy_root->mount_dir, (tmp.path() / snapshot).string());
        EXPECT_EQ(c.cached_copy_root->note, "recovered from the snapshot copy on /dev/snap-" + snapshot);
        const fs::path copy = tmp.path() / snapshot / *c.cached_copy_path;
        EXPECT_EQ(c.size, fs::file_size(copy)) << c.path;
        const std::string rest = path.substr(path.find_first_not_of('\\'));
        EXPECT_EQ(c.id, "shadow-2-" + std::to_string(fnv1a64_ascii_folded("/dev/snap-" + snapshot + "\\" + rest)));
    }
    EXPECT_EQ(*found[1].cached_copy_path, "Users/bob/only_old.txt") << "names as the mount shows them";
    EXPECT_TRUE(found[0].modified_ms.has_value());
    EXPECT_FALSE(found[3].modified_ms.has_value()) << "a copy's time before 1970 is no time";
}

TEST_F(SnapshotSearch, ACopyEqualToItsExcellentResultIsNotMade) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "new/Users/bob/same.txt").c_str(), &st), 0);
    const int64_t mtime = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    struct Case {
        const char* name;
        RecoveryQuality quality;
        uint64_t size;
        int64_t modified;
        size_t copies;
    };
    const Case cases[] = {
        {"equal and Excellent", RecoveryQuality::Excellent, 5, mtime, 0},
        {"equal but Partial", RecoveryQuality::Partial, 5, mtime, 1},
        {"other size", RecoveryQuality::Excellent, 6, mtime, 1},
        {"other time", RecoveryQuality::Excellent, 5, mtime + 1, 1},
    };
    const auto snapshots = roots();
    for (const auto& c : cases) {
        RecoverableFile r = deleted("\\Users\\bob\\same.txt", c.quality);
        r.size = c.size;
        r.modified_ms = c.modified;
        EXPECT_EQ(find_copies_in_snapshots(snapshots, {r}, CancelFlag{}).size(), c.copies) << c.name;
    }
}

TEST_F(SnapshotSearch, ListsEachFolderOncePerSnapshotAndStopsAtTheCaps) {
    // 600 files in 3 folders of the newer snapshot; the older one holds the folders
    // empty, so every folder is looked at in both.
    std::vector<RecoverableFile> results;
    for (int i = 0; i < 600; ++i) {
        const std::string folder = "f" + std::to_string(i % 3);
        put("new", folder + "/n" + std::to_string(i) + ".txt", "x");
        fs::create_directories(tmp.path() / "old" / folder);
        results.push_back(deleted("\\" + folder + "\\n" + std::to_string(i) + ".txt"));
    }
    results.push_back(deleted("\\f0\\missing.txt"));
    SnapshotSearchStats stats;
    const auto snapshots = roots();
    const auto found = find_copies_in_snapshots(snapshots, results, CancelFlag{}, &stats);
    ASSERT_EQ(found.size(), MAX_SHADOW_CANDIDATES);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].path, results[i].path);
    // f0 still misses a name after the newer snapshot, so the older one lists it.
    EXPECT_EQ(stats.folders_listed, 3u + 1u);
    EXPECT_EQ(stats.lookups, 601u + 1u);

    CancelFlag stopped;
    stopped.request();
    EXPECT_TRUE(find_copies_in_snapshots(snapshots, results, stopped).empty());
}

TEST(SnapshotProvider, NoneUntilInstalledAndNonNtfsDevicesAreNotUsed) {
    EXPECT_TRUE(list_snapshot_devices().empty());
    test::TempDir tmp;
    std::vector<uint8_t> boot(4096, 0);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    for (int i = 0; i < 8; ++i) boot[72 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    test::write_file(tmp.file("ntfs.img"), boot);
    test::write_file(tmp.file("other.img"), std::vector<uint8_t>(4096, 0));
    set_snapshot_provider([&] { return std::vector<std::string>{tmp.file("ntfs.img"), tmp.file("other.img")}; });
    EXPECT_EQ(list_snapshot_devices().size(), 2u);
    const ShadowCopyDevice ntfs = open_shadow_volume(tmp.file("ntfs.img"));
    EXPECT_TRUE(ntfs.is_ntfs);
    EXPECT_EQ(ntfs.serial, 0x8877665544332211ULL);
    EXPECT_FALSE(open_shadow_volume(tmp.file("other.img")).is_ntfs);
    EXPECT_FALSE(open_shadow_volume(tmp.file("missing.img")).is_ntfs);
    // An image file is no mounted device: the volume gets no snapshot copies.
    VolumeInfo image;
    image.id = tmp.file("ntfs.img");
    image.fs_type = "NTFS";
    image.mount_point = "/";
    image.is_read_only_scan_supported = true;
    EXPECT_TRUE(find_shadow_copy_versions(image, {deleted("\\a.txt")}, CancelFlag{}).empty());
    set_snapshot_provider({});
    EXPECT_TRUE(list_snapshot_devices().empty());
}

}  // namespace
}  // namespace vtr
