/*
 * Checks the search that turns Recent shortcuts into clues about files missing from a volume. The
 * fixture builds a small volume tree in a scratch folder, has a Python generator write shortcuts
 * into the folder named by recent_, then opens the tree, finds the Recent folders and reads the
 * shortcuts in them. Shortcuts have to be written before clues() runs, because each call reads the
 * tree as it stands at that moment. One test points recent_ at several profiles in turn, so
 * shortcut() writes to whichever came last.
 */
#include "windows_sources/recent_clues.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/copysrc_cases.h"
#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/volume_root.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

// Given to the search as the serial of the scanned volume. Shortcuts generated without --serial
// must carry the same value, or the cases that expect a clue would find none.
constexpr uint32_t OWN_SERIAL = 0x1234ABCD;
constexpr const char* RECENT = "/Users/bob/AppData/Roaming/Microsoft/Windows/Recent";
// The folder of RECENT written as a path on the volume, which is how the notes show it; the two
// constants have to change together.
constexpr const char* RECENT_VOLUME_PATH = "\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Recent";

class RecentClues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        root_ = dir_.path() + "/vol";
        recent_ = root_ + RECENT;
        fs::create_directories(recent_);
        test::write_text(root_ + "/Users/bob/Documents/here.txt", "still here");
        test::write_text(root_ + "/Users/bob/Real/inside.txt", "reached through a link");
        // This link stays inside the volume, so a target reached through it counts as existing and
        // gives no clue.
        fs::create_directory_symlink(root_ + "/Users/bob/Real", root_ + "/Users/bob/Linked");
        // This link leaves the volume. /etc/passwd exists on the host, yet a shortcut to
        // Host\passwd must still count as missing, which shows that the link is not followed out.
        fs::create_directory_symlink("/etc", root_ + "/Users/bob/Host");
    }

    // The file and target are quoted for the shell, but flags is not, so that "--serial 0BADF00D"
    // arrives as two arguments. A failed ASSERT here only leaves this helper; the calling test
    // runs on.
    void shortcut(const std::string& file, const std::string& target, const std::string& flags = "") {
        ASSERT_EQ(test::sh("python3 " + test::shell_quote(test::copysrc_generator()) + " shortcut " +
                           test::shell_quote(recent_ + "/" + file) + " " + test::shell_quote(target) + " " + flags),
                  0);
    }

    // A root that does not open is recorded as a failure before the empty list is returned, so a
    // test that expects no clues cannot pass by accident. The same limits bound both the folder
    // search and the reading of shortcuts.
    std::vector<RecoverableFile> clues(const CancelFlag& cancel = CancelFlag{}, const CopySourceLimits& limits = {}) {
        std::optional<VolumeRoot> root = open_root_folder(root_);
        EXPECT_TRUE(root.has_value());
        if (!root) return {};
        BeneathWalker walker(*root);
        const std::vector<ProfileFolder> folders = find_recent_folders(walker, limits);
        return recent_clues_from_folders(walker, folders, OWN_SERIAL, cancel, limits);
    }

    test::ScratchDir dir_{"recent-clues"};
    std::string root_;
    std::string recent_;
};

TEST_F(RecentClues, MissingTargetsOfThisVolumeOnly) {
    struct Case {
        const char* file;
        const char* target;
        const char* flags;
        bool clue;
    };
    // A target matches an existing file whatever its letter case (folded.lnk), and the serial
    // decides which volume it belongs to, not the drive letter: UPPER.LNK names D: and still gives
    // a clue. A path with ".." or an ANSI-only path with a non-ASCII letter gives none.
    const Case cases[] = {
        {"gone.docx.lnk", "C:\\Users\\bob\\Documents\\gone.docx", "", true},
        {"here.txt.lnk", "C:\\Users\\bob\\Documents\\here.txt", "", false},
        {"folded.lnk", "C:\\users\\BOB\\documents\\HERE.TXT", "", false},
        {"foreign.lnk", "C:\\Users\\bob\\Documents\\other.docx", "--serial 0BADF00D", false},
        {"jose-ansi.lnk", "C:\\Users\\Jos\xC3\xA9\\report.docx", "--ansi-only", false},
        {"jose.lnk", "C:\\Users\\Jos\xC3\xA9\\report.docx", "", true},
        {"inside.lnk", "C:\\Users\\bob\\Linked\\inside.txt", "", false},
        {"host.lnk", "C:\\Users\\bob\\Host\\passwd", "", true},
        {"climb.lnk", "C:\\Users\\..\\..\\etc\\passwd", "", false},
        {"no-linkinfo.lnk", "C:\\Users\\bob\\x.txt", "--no-linkinfo", false},
        {"UPPER.LNK", "D:\\Data\\Upper Case.PDF", "", true},
        {"notashortcut.lnk2", "C:\\Users\\bob\\y.txt", "", false},
    };
    for (const Case& c : cases) shortcut(c.file, c.target, c.flags);
    std::vector<RecoverableFile> found = clues();
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.clue) expected.push_back(c.target);
    std::vector<std::string> paths;
    for (const RecoverableFile& f : found) paths.push_back(f.path);
    // Folder listing has no fixed order, so both lists are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);

    const auto gone = std::find_if(found.begin(), found.end(), [](auto& f) { return f.name == "gone.docx"; });
    ASSERT_NE(gone, found.end());
    // The id is built from the target path, not from the shortcut's name: a 64-bit hash written as
    // 16 hex digits.
    EXPECT_EQ(gone->id, "recent-" + hex_lower(fnv1a64("C:\\Users\\bob\\Documents\\gone.docx"), 16));
    EXPECT_EQ(gone->extension, "docx");
    EXPECT_EQ(gone->size, 0u);
    EXPECT_EQ(gone->state, FileState::Deleted);
    EXPECT_EQ(gone->quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(gone->source, DiscoverySource::RecentShortcut);
    EXPECT_TRUE(gone->modified_ms.has_value());
    // The path in the note is that of the shortcut itself, so the user can see where the clue came
    // from.
    EXPECT_EQ(gone->notes, (std::vector<std::string>{
                               std::string("Recent shortcut points to this path, but the target file does not currently "
                                           "exist: ") + RECENT_VOLUME_PATH + "\\gone.docx.lnk",
                               "This is a deletion clue without file content; use residual MFT or signature scan to "
                               "recover content"}));
    const auto upper = std::find_if(found.begin(), found.end(), [](auto& f) { return f.name == "Upper Case.PDF"; });
    ASSERT_NE(upper, found.end());
    // The extension is lowercased while the name keeps its letters.
    EXPECT_EQ(upper->extension, "pdf");
}

// Ids hash the target, so three shortcuts to one file would collide without the "-2" and "-3"
// suffixes. The bare id is a prefix of the others and therefore sorts first.
TEST_F(RecentClues, RepeatedTargetsGetDistinctIds) {
    shortcut("a.lnk", "C:\\Users\\bob\\lost.txt");
    shortcut("b.lnk", "C:\\Users\\bob\\lost.txt");
    shortcut("c.lnk", "C:\\Users\\bob\\lost.txt");
    const std::vector<RecoverableFile> found = clues();
    std::vector<std::string> ids;
    for (const RecoverableFile& f : found) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    const std::string id = "recent-" + hex_lower(fnv1a64("C:\\Users\\bob\\lost.txt"), 16);
    EXPECT_EQ(ids, (std::vector<std::string>{id, id + "-2", id + "-3"}));
}

TEST_F(RecentClues, SpecialFilesAndLinkedFoldersAreNotRead) {
    shortcut("real.lnk", "C:\\Users\\bob\\lost.txt");
    // A FIFO named like a shortcut would block a read for ever.
    ASSERT_EQ(::mkfifo((recent_ + "/fifo.lnk").c_str(), 0600), 0);
    fs::create_symlink(recent_ + "/real.lnk", recent_ + "/link.lnk");
    // A profile whose Recent folder is a link to another's is not read twice.
    fs::create_directories(root_ + "/Users/alice/AppData/Roaming/Microsoft/Windows");
    fs::create_directory_symlink(recent_, root_ + "/Users/alice/AppData/Roaming/Microsoft/Windows/Recent");
    // Only real.lnk counts. Following link.lnk or alice's linked folder would report the same lost
    // file again and raise the number above one.
    EXPECT_EQ(clues().size(), 1u);
}

// Listing order decides which shortcuts and profiles fall beyond a bound, so the
// cases check how many clues come out and that each is one of those possible.
TEST_F(RecentClues, ReadsAtMostTheBoundInShortcutsAndProfiles) {
    std::vector<std::string> targets;
    for (const char* profile : {"bob", "ann", "eve"}) {
        recent_ = root_ + "/Users/" + profile + "/AppData/Roaming/Microsoft/Windows/Recent";
        fs::create_directories(recent_);
        // Three profiles with two shortcuts each give six possible clues, since none of the lost
        // files is created.
        for (int n = 0; n < 2; ++n) {
            targets.push_back(std::string("C:\\Users\\") + profile + "\\lost" + std::to_string(n) + ".txt");
            shortcut("s" + std::to_string(n) + ".lnk", targets.back());
        }
        // Not shortcuts: never read, never counted.
        test::write_text(recent_ + "/desktop.ini", "[.ShellClassInfo]");
        fs::create_directories(recent_ + "/AutomaticDestinations");
    }
    struct Case {
        size_t shortcuts;
        size_t profiles;
        size_t clues;
    };
    // The shortcut bound is shared by all profiles: 5 gives five clues, not five for each. With
    // {3, 2, 3}, two profiles offer four shortcuts and the shortcut bound cuts them to three.
    const Case cases[] = {
        {0, 10, 0}, {1, 10, 1}, {5, 10, 5}, {6, 10, 6}, {20'000, 10, 6},
        {20'000, 0, 0}, {20'000, 1, 2}, {20'000, 2, 4}, {3, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shortcuts << " shortcuts, " << c.profiles << " profiles");
        CopySourceLimits limits;
        limits.shortcuts = c.shortcuts;
        limits.profile_entries = c.profiles;
        const std::vector<RecoverableFile> found = clues(CancelFlag{}, limits);
        EXPECT_EQ(found.size(), c.clues);
        std::vector<std::string> paths;
        for (const RecoverableFile& f : found) {
            EXPECT_NE(std::find(targets.begin(), targets.end(), f.path), targets.end()) << f.path;
            paths.push_back(f.path);
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "each shortcut read once";
    }
}

// Pins the default bounds, so that changing one has to be done here as well.
TEST(CopySourceBounds, DefaultsAreTheBoundsOfAScan) {
    const CopySourceLimits limits;
    EXPECT_EQ(limits.shortcuts, 20'000u);
    EXPECT_EQ(limits.profile_entries, 10'000u);
    EXPECT_EQ(limits.history_entries, 199'999u);
    EXPECT_EQ(limits.snapshot_lookups, 200'000u);
}

TEST_F(RecentClues, RaisedStopFlagGivesNothing) {
    shortcut("a.lnk", "C:\\Users\\bob\\lost.txt");
    CancelFlag stop;
    // The flag is raised before the search starts; without it this shortcut would give one clue.
    stop.request();
    EXPECT_TRUE(clues(stop).empty());
}

}  // namespace
}  // namespace vtr
