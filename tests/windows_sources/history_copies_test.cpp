/*
 * Searches scratch trees, laid out like a volume with Windows.old and FileHistory folders, for
 * earlier copies of deleted files. A test builds its tree, lists the deleted results and passes
 * both to find_in, which opens the folder as a volume root and runs the search through a
 * BeneathWalker. The returned files are then compared by path, by their filled-in fields or by
 * number. The other tests cover what ends or prevents a search: cancellation, linked backup
 * folders, and the bounds on copies and on entries examined.
 */
#include "windows_sources/history_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/copysrc_cases.h"
#include "util/hash.h"
#include "windows_sources/volume_root.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

RecoverableFile deleted(const std::string& name) {
    RecoverableFile f;
    f.name = name;
    // The expected copies lie in other folders than this one, such as Documents and Desktop, so a
    // match must come from the name and not from the path.
    f.path = "\\Users\\bob\\" + name;
    f.state = FileState::Deleted;
    return f;
}

std::vector<std::string> paths_of(const std::vector<RecoverableFile>& files) {
    std::vector<std::string> out;
    for (const RecoverableFile& f : files) out.push_back(f.path);
    // Folder listings come in whatever order the file system gives, so the paths are sorted before
    // they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<RecoverableFile> find_in(const std::string& dir, const std::vector<RecoverableFile>& results,
                                     const CancelFlag& cancel = CancelFlag{}, const CopySourceLimits& limits = {}) {
    std::optional<VolumeRoot> root = open_root_folder(dir);
    // An ASSERT cannot be used in a function that returns a value. The failed expectation is still
    // recorded, so a test that expects no copies does not pass because its root failed to open.
    EXPECT_TRUE(root.has_value());
    if (!root) return {};
    BeneathWalker walker(*root);
    return find_historical_copies(walker, results, cancel, limits);
}

class HistoricalCopies : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path root_ would become "/vol", and the tree would be written to the
        // host's own root folder.
        ASSERT_FALSE(dir_.path().empty());
        root_ = dir_.path() + "/vol";
        test::write_text(root_ + "/Windows.old/Users/bob/Documents/report.docx", "old report");
        test::write_text(root_ + "/Windows.old/Users/bob/Desktop/REPORT.DOCX", "another");
        test::write_text(root_ + "/FileHistory/bob/PC/Data/C/Users/bob/notes (2024_02_03 08_15_00 UTC).txt", "notes");
        test::write_text(root_ + "/FileHistory/bob/PC/Data/C/Users/bob/photo.jpg", "photo");
        test::write_text(root_ + "/Windows.old/Users/bob/README", "readme");
        // Not copies: a FIFO, a device node and links under wanted names, a link to
        // the host's root that the walk must not enter.
        fs::create_directories(root_ + "/Windows.old/Users/bob/special");
        // A plain open of a FIFO for reading waits for a writer, so a walk that opened this one
        // that way would hang the test. The device node after it needs the privilege to make one;
        // without it SetUp fails and the test bodies do not run.
        ASSERT_EQ(::mkfifo((root_ + "/Windows.old/Users/bob/special/report.docx").c_str(), 0600), 0);
        ASSERT_EQ(::mknod((root_ + "/Windows.old/Users/bob/special/notes.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        // README is a wanted name and the link's target is a regular file, so following the link
        // would return a second README.
        fs::create_symlink(root_ + "/Windows.old/Users/bob/Documents/report.docx",
                           root_ + "/Windows.old/Users/bob/special/README");
        fs::create_directory_symlink("/", root_ + "/Windows.old/Users/bob/host");
        test::write_text(root_ + "/elsewhere/report.docx", "not a backup");
    }

    test::ScratchDir dir_{"history-copies"};
    std::string root_;
};

TEST_F(HistoricalCopies, SameNameRegularFilesOfBothBackupsOnly) {
    // "Report.docx" should match two files that differ in case, and "notes.txt" one that carries a
    // time stamp. "photo (1).jpg" must not match photo.jpg, as "(1)" is no stamp. passwd and hosts
    // are names a Unix host usually has in /etc, so they would turn up if the walk went through
    // the host link.
    const std::vector<RecoverableFile> results = {deleted("Report.docx"), deleted("notes.txt"), deleted("photo (1).jpg"),
                                                  deleted("README"), deleted("passwd"), deleted("hosts")};
    const std::vector<RecoverableFile> copies = find_in(root_, results);
    EXPECT_EQ(paths_of(copies), (std::vector<std::string>{
                                    "\\FileHistory\\bob\\PC\\Data\\C\\Users\\bob\\notes (2024_02_03 08_15_00 UTC).txt",
                                    "\\Windows.old\\Users\\bob\\Desktop\\REPORT.DOCX",
                                    "\\Windows.old\\Users\\bob\\Documents\\report.docx",
                                    "\\Windows.old\\Users\\bob\\README",
                                }));
    for (const RecoverableFile& c : copies) {
        SCOPED_TRACE(c.path);
        // The id is computed from the path alone, so the same copy gets the same id in each
        // search.
        EXPECT_EQ(c.id, "artifact-" + std::to_string(fnv1a64_ascii_folded(c.path)));
        EXPECT_EQ(c.quality, RecoveryQuality::Excellent);
        EXPECT_EQ(c.source, DiscoverySource::AppArtifact);
        EXPECT_EQ(c.state, FileState::Deleted);
        ASSERT_TRUE(c.cached_copy_path.has_value());
        // The cached path is the shown path without its first backslash and with forward slashes:
        // "\Windows.old\Users\bob\README" becomes "Windows.old/Users/bob/README".
        std::string relative = c.path.substr(1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(c.cached_copy_path, relative);
        EXPECT_NE(c.cached_copy_root, nullptr);
        ASSERT_EQ(c.notes.size(), 1u);
        const bool old = c.path.starts_with("\\Windows.old");
        EXPECT_EQ(c.notes[0], std::string("Found a same-name historical copy in ") +
                                  (old ? "the Windows.old system upgrade backup" : "the Windows File History backup"));
    }
    const auto notes = std::find_if(copies.begin(), copies.end(), [](auto& c) { return c.path.ends_with("UTC).txt"); });
    ASSERT_NE(notes, copies.end());
    // The stamp is ignored for matching but stays in the reported name.
    EXPECT_EQ(notes->name, "notes (2024_02_03 08_15_00 UTC).txt");
    EXPECT_EQ(notes->extension, "txt");
    EXPECT_EQ(notes->size, 5u);
    EXPECT_TRUE(notes->modified_ms.has_value());
    const auto readme = std::find_if(copies.begin(), copies.end(), [](auto& c) { return c.name == "README"; });
    ASSERT_NE(readme, copies.end());
    // A name without a dot has no extension at all, which differs from an empty one.
    EXPECT_EQ(readme->extension, std::nullopt);
}

TEST_F(HistoricalCopies, NothingWithoutWantedNamesRootsOrWhenStopped) {
    CancelFlag stopped;
    stopped.request();
    // Its name exists in the tree, so the state alone keeps it from being searched for.
    RecoverableFile in_use = deleted("report.docx");
    in_use.state = FileState::InUse;
    struct Case {
        const char* name;
        std::vector<RecoverableFile> results;
        std::string root;
        // A reference, so the flags must be declared before the table and outlive it.
        const CancelFlag& cancel;
    };
    const CancelFlag running;
    // Each row takes away one condition and leaves the others in place. The second root does hold
    // a report.docx, but directly and not in a backup folder.
    const Case cases[] = {
        {"no deleted names", {in_use, deleted("")}, root_, running},
        {"no backup folders", {deleted("report.docx")}, root_ + "/elsewhere", running},
        {"stopped", {deleted("report.docx"), deleted("notes.txt")}, root_, stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(find_in(c.root, c.results, c.cancel).empty());
    }
}

TEST_F(HistoricalCopies, BackupFolderThatIsALinkIsNotWalked) {
    const std::string other = dir_.path() + "/linked-root";
    fs::create_directories(other);
    // The target holds a matching report.docx, so an empty result shows that the backup folder
    // itself, and not just what lies in it, is refused when it is a link.
    fs::create_directory_symlink(root_ + "/Windows.old", other + "/Windows.old");
    EXPECT_TRUE(find_in(other, {deleted("report.docx")}).empty());
}

TEST_F(HistoricalCopies, StopsAt256Copies) {
    // The 300 must stay above HISTORY_MAX_COPIES, or the search would end before it meets the cap.
    // Windows.old holds no a.txt, so all the copies come from here.
    for (int n = 0; n < 300; ++n) test::write_text(root_ + "/FileHistory/many/" + std::to_string(n) + "/a.txt", "a");
    EXPECT_EQ(find_in(root_, {deleted("a.txt")}).size(), HISTORY_MAX_COPIES);
}

// Every entry examined counts, folders and unwanted names too, across both backup
// folders: Windows.old (walked first) holds a folder and three wanted files,
// FileHistory three more wanted files.
TEST(HistoricalCopyBounds, ExaminesAtMostTheBoundInEntriesAcrossBothFolders) {
    test::ScratchDir dir("history-bounds");
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.path() + "/vol";
    for (int n = 0; n < 3; ++n) {
        test::write_text(root + "/Windows.old/w" + std::to_string(n) + ".txt", "w");
        test::write_text(root + "/FileHistory/f" + std::to_string(n) + ".txt", "f");
    }
    // The fourth entry of Windows.old: it uses up one unit of the bound and gives no copy.
    std::filesystem::create_directories(root + "/Windows.old/empty");
    std::vector<RecoverableFile> results;
    for (const char* name : {"w0.txt", "w1.txt", "w2.txt", "f0.txt", "f1.txt", "f2.txt"}) results.push_back(deleted(name));
    struct Case {
        size_t bound;
        size_t old_copies;      // copies from Windows.old
        size_t history_copies;  // copies from FileHistory
    };
    // Which of Windows.old's four entries come first is the listing's choice, so a
    // bound below four gives that bound or one less; four or more take all three.
    const Case cases[] = {{0, 0, 0}, {4, 3, 0}, {5, 3, 1}, {7, 3, 3}, {199'999, 3, 3}};
    // With a bound of 5, Windows.old takes four units and yields three copies, and the one unit
    // left yields one from FileHistory. A bound of 7 is just enough for all entries of both
    // folders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        CopySourceLimits limits;
        limits.history_entries = c.bound;
        const std::vector<RecoverableFile> copies = find_in(root, results, CancelFlag{}, limits);
        const auto old = std::count_if(copies.begin(), copies.end(),
                                       [](auto& f) { return f.path.starts_with("\\Windows.old\\"); });
        EXPECT_EQ(static_cast<size_t>(old), c.old_copies);
        EXPECT_EQ(copies.size() - static_cast<size_t>(old), c.history_copies);
    }
    CopySourceLimits two;
    // Two of the four entries are examined. If the empty folder is one of them a single copy comes
    // back, otherwise two.
    two.history_entries = 2;
    const size_t few = find_in(root, results, CancelFlag{}, two).size();
    EXPECT_TRUE(few == 1 || few == 2) << few;
}

}  // namespace
}  // namespace vtr
