// The snapshot search over snapshot roots that are temporary trees (the real
// devices and mounts are the end-to-end test's).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <tuple>

#include "../disk/temp_files.h"
#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/beneath_walk.h"
#include "windows_sources/snapshot_copies.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

// Builds a scan result to feed to the search. Without a separator find_last_of gives npos, and
// npos + 1 wraps to 0, so the whole path becomes the name. The default quality is Partial because
// an Excellent result can suppress an equal copy.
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

// Two folder trees stand in for an older and a newer snapshot of one volume. Files present in
// both, or in only one, show which snapshot a copy was taken from.
class SnapshotSearch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : {"old", "new"}) fs::create_directories(tmp.path() / s / "Users" / "bob");
        // The two versions of a.txt differ in length, 5 and 6 bytes, so the size check can tell
        // them apart.
        put("old", "Users/bob/a.txt", "old a");
        put("new", "Users/bob/a.txt", "new a!");
        put("old", "Users/bob/only_old.txt", "only old");
        put("new", "Users/bob/b.txt", "b");
        put("new", "Users/bob/same.txt", "12345");
        put("new", "Users/bob/ancient.txt", "x");
        // The access time is left alone and the modification time is set to 1000 seconds before
        // 1970.
        const timespec times[2] = {{0, UTIME_OMIT}, {-1000, 0}};
        ::utimensat(AT_FDCWD, (tmp.path() / "new/Users/bob/ancient.txt").c_str(), times, 0);
        // The folder, the link and the FIFO all have names that deleted files could have, but none
        // is a regular file, so none may be offered as a copy.
        fs::create_directories(tmp.path() / "new" / "Users" / "bob" / "folder.txt");
        fs::create_symlink("/etc/passwd", tmp.path() / "new" / "Users" / "bob" / "link.txt");
        ::mkfifo((tmp.path() / "new" / "Users" / "bob" / "pipe.txt").c_str(), 0600);
        // Following this link would make \escape\etc\passwd reach the host's own file.
        fs::create_symlink("/", tmp.path() / "new" / "escape");
    }

    void put(const std::string& snapshot, const std::string& relative, const std::string& text) {
        test::write_text((tmp.path() / snapshot / relative).string(), text);
    }

    // Oldest first: the search treats the last entry as the newest, so the order of the names
    // matters. Both trees must already exist, because the opened root is dereferenced directly.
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
    // Whole seconds become milliseconds and the nanoseconds are cut down to milliseconds. The
    // value has to equal the copy's time exactly, or the copy of same.txt would be offered as
    // well.
    same.modified_ms = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    // Stands before the deleted results for the same file. A result in use must be skipped without
    // marking its path as taken, or b.txt would be missing from the copies.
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
    // Copies come in the order of the results, not of the snapshots, and keep the path as the
    // result spelled it, including its letter case and a missing leading backslash.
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
        // A copy is Excellent whatever the quality of the result that led to it; these results
        // were Partial.
        EXPECT_EQ(c.quality, RecoveryQuality::Excellent);
        EXPECT_EQ(c.source, DiscoverySource::ShadowCopy);
        EXPECT_EQ(c.notes, std::vector<std::string>{SHADOW_COPY_NOTE});
        ASSERT_TRUE(c.cached_copy_root && c.cached_copy_path);
        EXPECT_EQ(c.cached_copy_root->mount_dir, (tmp.path() / snapshot).string());
        EXPECT_EQ(c.cached_copy_root->note, "recovered from the snapshot copy on /dev/snap-" + snapshot);
        const fs::path copy = tmp.path() / snapshot / *c.cached_copy_path;
        EXPECT_EQ(c.size, fs::file_size(copy)) << c.path;
        const std::string rest = path.substr(path.find_first_not_of('\\'));
        // The hash covers the device, a backslash and the path without its leading backslashes,
        // for example /dev/snap-new\Users\bob\a.txt. Folding ASCII letters gives one id to
        // spellings that differ only in case, while another device gives another id.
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
    // A copy is left out only when the result is Excellent and both size and time agree. Each
    // later row changes one of the three, and a single millisecond is enough to bring the copy
    // back. Only the newer snapshot holds same.txt, so 0 cannot come from a different version.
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
        // The remainder spreads the files evenly, 200 to a folder, and makes neighbouring results
        // fall in different folders. Listing a folder anew for each result would show up in
        // folders_listed.
        const std::string folder = "f" + std::to_string(i % 3);
        put("new", folder + "/n" + std::to_string(i) + ".txt", "x");
        fs::create_directories(tmp.path() / "old" / folder);
        results.push_back(deleted("\\" + folder + "\\n" + std::to_string(i) + ".txt"));
    }
    // Neither snapshot holds this name, so it is still open after the newer one and sends the
    // search on to the older.
    results.push_back(deleted("\\f0\\missing.txt"));
    SnapshotSearchStats stats;
    const auto snapshots = roots();
    const auto found = find_copies_in_snapshots(snapshots, results, CancelFlag{}, &stats);
    // The 600 files present must be at least as many as MAX_SHADOW_CANDIDATES; if that limit is
    // raised above 600, this test needs more files.
    ASSERT_EQ(found.size(), MAX_SHADOW_CANDIDATES);
    // The copies kept are those of the first results, although the search works folder by folder.
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].path, results[i].path);
    // f0 still misses a name after the newer snapshot, so the older one lists it.
    EXPECT_EQ(stats.folders_listed, 3u + 1u);
    // All 601 names are asked of the newer snapshot; only missing.txt is left to ask of the older
    // one, which makes 602.
    EXPECT_EQ(stats.lookups, 601u + 1u);

    CancelFlag stopped;
    stopped.request();
    EXPECT_TRUE(find_copies_in_snapshots(snapshots, results, stopped).empty());
}

TEST_F(SnapshotSearch, LooksUpAtMostTheBoundInNamesAcrossSnapshots) {
    // The newer snapshot holds a.txt and b.txt, the older only_old.txt; the repeat in
    // another letter case is no second path and costs no look-up.
    const std::vector<RecoverableFile> results = {deleted("\\Users\\bob\\a.txt"), deleted("\\USERS\\BOB\\A.TXT"),
                                                  deleted("\\Users\\bob\\only_old.txt"),
                                                  deleted("\\Users\\bob\\b.txt")};
    struct Case {
        size_t bound;
        std::vector<std::string> copies;  // the results' paths, in result order
        size_t lookups;
    };
    // With a bound of 3, all three paths are asked of the newer snapshot, which lacks
    // only_old.txt, and nothing is left for the older. The fourth look-up finds it there. A bound
    // of 100 still uses 4, since a path already found is not asked for again.
    const Case cases[] = {
        {0, {}, 0},
        {1, {"\\Users\\bob\\a.txt"}, 1},
        // Two paths taken: a.txt found in the newer one, only_old.txt missed there;
        // the bound then ends the search before the older snapshot is asked.
        {2, {"\\Users\\bob\\a.txt"}, 2},
        {3, {"\\Users\\bob\\a.txt", "\\Users\\bob\\b.txt"}, 3},
        {4, {"\\Users\\bob\\a.txt", "\\Users\\bob\\only_old.txt", "\\Users\\bob\\b.txt"}, 4},
        {100, {"\\Users\\bob\\a.txt", "\\Users\\bob\\only_old.txt", "\\Users\\bob\\b.txt"}, 4},
    };
    const auto snapshots = roots();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        CopySourceLimits limits;
        limits.snapshot_lookups = c.bound;
        SnapshotSearchStats stats;
        const auto found = find_copies_in_snapshots(snapshots, results, CancelFlag{}, &stats, limits);
        std::vector<std::string> paths;
        for (const auto& f : found) paths.push_back(f.path);
        EXPECT_EQ(paths, c.copies);
        EXPECT_EQ(stats.lookups, c.lookups);
        EXPECT_LE(stats.lookups, c.bound);
    }
}

// A tree of snapshots with names in several letter cases, ambiguous pairs, folders
// and links and FIFOs under file names, and a link out of the root; the paths asked
// for come in mixed case, with both separators, "." and empty names, "..".
class SnapshotSearchEquivalence : public ::testing::Test {
protected:
    // "Users" and "users", "a" and "A", and below them "r.txt" and "R.TXT" differ only in case, so
    // one asked path can match several entries and the choice between them gets tested.
    static constexpr const char* FOLDERS[] = {"Users", "users", "Data", "a", "A", "Deep"};
    static constexpr const char* FILES[] = {"r.txt", "R.TXT", "x.doc", "n1", "Note.md"};

    // Gives one to three folder names joined by "/", such as Users/a/Deep. Each call advances the
    // shared generator, so an added draw changes everything built after it.
    std::string random_folder(std::mt19937& rng) {
        std::string out;
        const int depth = 1 + static_cast<int>(rng() % 3);
        for (int d = 0; d < depth; ++d) out += std::string(d ? "/" : "") + FOLDERS[rng() % std::size(FOLDERS)];
        return out;
    }

    void build(std::mt19937& rng) {
        for (int s = 0; s < 3; ++s) {
            const fs::path root = tmp.path() / ("s" + std::to_string(s));
            fs::create_directories(root);
            for (int i = 0; i < 60; ++i) {
                const fs::path folder = root / random_folder(rng);
                std::error_code ec;
                fs::create_directories(folder, ec);
                if (ec) continue;  // a file already holds a name on the way
                const fs::path entry = folder / FILES[rng() % std::size(FILES)];
                // symlink_status looks at the link itself, so an entry made earlier as a link
                // counts as present and is not written through.
                if (fs::exists(fs::symlink_status(entry))) continue;
                // Out of eight draws, one makes a folder, one a link out of the tree, one a FIFO
                // and five a regular file of 0 to 49 bytes.
                switch (rng() % 8) {
                    case 0: fs::create_directories(entry, ec); break;
                    case 1: fs::create_symlink("/etc/passwd", entry, ec); break;
                    case 2: (void)::mkfifo(entry.c_str(), 0600); break;
                    default: test::write_text(entry.string(), std::string(rng() % 50, 'x')); break;
                }
            }
            fs::create_directories(root / "Data");
            // "Host" is in neither name list, so the random entries cannot already have taken this
            // name.
            fs::create_directory_symlink("/", root / "Data" / "Host");
        }
    }

    std::vector<RecoverableFile> results(std::mt19937& rng) {
        std::vector<RecoverableFile> out;
        for (int i = 0; i < 400; ++i) {
            std::string path = (rng() % 5 ? "\\" : "") + random_folder(rng) + "/" + FILES[rng() % std::size(FILES)];
            // Each insertion goes in before the first "/", which every path still has here,
            // between a folder and what follows. From \Users/r.txt the three give \Users/./r.txt,
            // \Users//r.txt and \Users/../r.txt.
            if (rng() % 10 == 0) path.insert(path.find('/'), "/.");
            if (rng() % 10 == 0) path.insert(path.find('/'), "/");
            if (rng() % 25 == 0) path.insert(path.find('/'), "/..");
            // Has to follow the insertions: this path has no "/", so find would return npos and
            // insert would throw.
            if (rng() % 25 == 0) path = "\\Data\\Host\\etc\\passwd";
            for (char& c : path) {
                if (c == '/' && rng() % 2) c = '\\';
                // Flipping bit 0x20 switches the case of an ASCII letter: "U" is 0x55 and becomes
                // 0x75, "u".
                if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 6 == 0) c = static_cast<char>(c ^ 0x20);
            }
            out.push_back(deleted(path));
        }
        return out;
    }

    // What walking each path on its own, newest snapshot first, finds.
    std::vector<std::tuple<std::string, std::string, std::string, uint64_t>> walked(
        const std::vector<SnapshotRoot>& snapshots, const std::vector<RecoverableFile>& results) {
        std::vector<std::tuple<std::string, std::string, std::string, uint64_t>> out;
        std::vector<std::string> seen;
        for (const auto& r : results) {
            // Leading backslashes do not make a different path. The path must hold some other
            // character, or substr would throw on npos; those from results() do.
            const std::string rest = r.path.substr(r.path.find_first_not_of('\\'));
            // Only letter case is ignored here. Two paths that differ in their separators count as
            // two and can both give a copy.
            if (std::find_if(seen.begin(), seen.end(), [&](auto& s) { return eq_ignore_ascii_case(s, rest); }) !=
                seen.end())
                continue;
            seen.push_back(rest);
            const auto names = split_volume_path(rest);
            if (!names || names->empty()) continue;
            // Runs from the last snapshot, the newest, to the first and stops at the first that
            // opens the file, so an older version is never added as well.
            for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
                BeneathWalker walk(it->root);
                auto file = walk.open_file(*names);
                if (!file) continue;
                out.emplace_back(r.path, it->root.mount_dir, file->relative_path(), fs::file_size(it->root.mount_dir + "/" + file->relative_path()));
                break;
            }
        }
        return out;
    }

    test::TempDir tmp;
};

TEST_F(SnapshotSearchEquivalence, GroupedSearchFindsWhatAWalkOfEachPathFinds) {
    // The tree and the paths draw from this one generator, so build() has to run before results()
    // to get the same case again.
    std::mt19937 rng(20261213);  // fixed: the same tree and paths every run
    build(rng);
    std::vector<SnapshotRoot> snapshots;
    for (int s = 0; s < 3; ++s) {
        const std::string dir = (tmp.path() / ("s" + std::to_string(s))).string();
        snapshots.push_back(SnapshotRoot{"/dev/snap" + std::to_string(s), *open_root_folder(dir)});
    }
    const auto asked = results(rng);
    const auto expected = walked(snapshots, asked);
    // Guards against a comparison that passes because both sides are almost empty.
    ASSERT_GT(expected.size(), 20u) << "the tree should hold many of the paths";
    std::vector<std::tuple<std::string, std::string, std::string, uint64_t>> found;
    for (const auto& c : find_copies_in_snapshots(snapshots, asked, CancelFlag{}))
        found.emplace_back(c.path, c.cached_copy_root->mount_dir, *c.cached_copy_path, c.size);
    // Compares the order as well as the contents: grouping the look-ups by folder must not change
    // the order of the results.
    EXPECT_EQ(found, expected);
}

TEST(SnapshotProvider, NoneUntilInstalledAndNonNtfsDevicesAreNotUsed) {
    // The provider is shared by the whole process, so this holds only if no earlier test has left
    // one installed.
    EXPECT_TRUE(list_snapshot_devices().empty());
    test::TempDir tmp;
    std::vector<uint8_t> boot(4096, 0);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    // Bytes 72 to 79 become 0x11, 0x22 up to 0x88. Read as a little-endian number the last byte is
    // the highest, which gives the 0x8877665544332211 expected below.
    for (int i = 0; i < 8; ++i) boot[72 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    test::write_file(tmp.file("ntfs.img"), boot);
    test::write_file(tmp.file("other.img"), std::vector<uint8_t>(4096, 0));
    set_snapshot_provider([&] { return std::vector<std::string>{tmp.file("ntfs.img"), tmp.file("other.img")}; });
    // Listing passes on what the provider returns without looking at the contents; whether a
    // device is NTFS shows only when it is opened.
    EXPECT_EQ(list_snapshot_devices().size(), 2u);
    const ShadowCopyDevice ntfs = open_shadow_volume(tmp.file("ntfs.img"));
    EXPECT_TRUE(ntfs.is_ntfs);
    EXPECT_EQ(ntfs.serial, 0x8877665544332211ULL);
    EXPECT_FALSE(open_shadow_volume(tmp.file("other.img")).is_ntfs);
    // A device that cannot be opened is reported as not NTFS, the same as one with other contents.
    EXPECT_FALSE(open_shadow_volume(tmp.file("missing.img")).is_ntfs);
    // An image file is no mounted device: the volume gets no snapshot copies.
    VolumeInfo image;
    image.id = tmp.file("ntfs.img");
    image.fs_type = "NTFS";
    image.mount_point = "/";
    image.is_read_only_scan_supported = true;
    EXPECT_TRUE(find_shadow_copy_versions(image, {deleted("\\a.txt")}, CancelFlag{}).empty());
    // The installed function refers to tmp, which ends with this test, so it has to be removed
    // before then; this also leaves later tests without a provider.
    set_snapshot_provider({});
    EXPECT_TRUE(list_snapshot_devices().empty());
}

}  // namespace
}  // namespace vtr
