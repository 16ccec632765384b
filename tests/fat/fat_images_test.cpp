// The FAT and exFAT walks over images written by mtools and exfat-fuse: every
// deleted file and folder the manifest and The Sleuth Kit know of is found under its
// path, files read back byte-exact, and the cases a quick reading gets wrong
// (fragmented files, reused clusters, reused folders, cut long names, repeated ids,
// NoFatChain folders, split surrogate pairs) come out right.
#include <gtest/gtest.h>

#include <algorithm>

#include "fat/exfat_scan.h"
#include "fat/fat_scan.h"
#include "fat/walk_common.h"
#include "fixtures/tsk_checks.h"
#include "support/fs_walk_harness.h"

namespace vtr {
namespace {

using test::WalkedImage;

bool fat_path(const std::string& manifest_path, const std::string& found_path) {
    return test::fat_deleted_name_matches(manifest_path, found_path);
}

// fls shows a long name whose last piece is gone without an extension; the walk
// adds the short entry's.
bool cut_name_or_fat_path(const std::string& ours, const std::string& tsk) {
    return fat_path(ours, tsk) || (ours.starts_with(tsk) && ours.substr(tsk.size()) == ".TXT");
}

const RecoverableFile* by_path(const WalkedImage& w, const std::string& path, test::PathMatch match) {
    return test::find_by_path(w, path, false, match);
}

bool has_note_containing(const RecoverableFile& f, std::string_view text) {
    return std::any_of(f.notes.begin(), f.notes.end(), [&](const std::string& n) { return n.find(text) != n.npos; });
}

struct ImageCase {
    const char* image;
    test::WalkHook walk;
    test::PathMatch match;
    int at_least;  // deleted manifest entries expected back
};

class BasicImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BasicImages, EveryDeletedEntryComesBackUnderItsPathByteExact) {
    VTR_REQUIRE_FIXTURE(image, GetParam().image);
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, GetParam().walk);
    ASSERT_TRUE(walked.has_value());
    EXPECT_GE(test::expect_deleted_entries_recovered(*walked, GetParam().match), GetParam().at_least);
    EXPECT_GE(test::expect_tsk_deleted_entries_found(*walked, GetParam().match, true), GetParam().at_least);
    test::expect_ids_unique(*walked);
    EXPECT_TRUE(walked->warnings.empty()) << ::testing::PrintToString(walked->warnings);
    // The deleted folders are locating items.
    for (const char* folder : {"/Archive", "/Archive/Inner"}) {
        const RecoverableFile* f = test::find_by_path(*walked, folder, true, GetParam().match);
        ASSERT_NE(f, nullptr) << folder;
        EXPECT_TRUE(f->id.starts_with("fat-dir-") || f->id.starts_with("exfat-dir-")) << f->id;
    }
    for (const RecoverableFile& f : walked->files) EXPECT_NE(f.state, FileState::InUse) << f.id;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BasicImages,
                         ::testing::Values(ImageCase{"fat12.img", walk_fat_directories, fat_path, 8},
                                           ImageCase{"fat16.img", walk_fat_directories, fat_path, 8},
                                           ImageCase{"fat32.img", walk_fat_directories, fat_path, 8},
                                           ImageCase{"exfat.img", walk_exfat_directories, test::exact_path, 8}),
                         [](const auto& info) { return test::image_test_name(info.param.image); });

TEST(FatFaultImage, FragmentedReusedAndRepeatedCasesComeOutRight) {
    VTR_REQUIRE_FIXTURE(image, "fat-faults.img");
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, walk_fat_directories);
    ASSERT_TRUE(walked.has_value());
    test::expect_deleted_entries_recovered(*walked, fat_path, {"overwritten", "long-name-cut"});
    test::expect_tsk_deleted_entries_found(*walked, cut_name_or_fat_path, true);
    test::expect_ids_unique(*walked);

    // The fragmented file skips the live cluster between its pieces.
    const RecoverableFile* frag = by_path(*walked, "/FRAG/fragmented.bin", fat_path);
    ASSERT_NE(frag, nullptr);
    EXPECT_GE(frag->data_runs.size(), 2u);
    // A file whose start cluster a later file took never yields that file's bytes.
    const RecoverableFile* reused = by_path(*walked, "/REUSE/reused-old.bin", fat_path);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->quality, RecoveryQuality::OverwrittenRisk);
    // The deleted file of the folder that took a deleted folder's cluster sits under
    // the live path, and nothing is decoded under the deleted folder's name.
    EXPECT_NE(by_path(*walked, "/BBB/CCC/inner-gone.txt", fat_path), nullptr);
    for (const RecoverableFile& f : walked->files)
        EXPECT_FALSE(test::to_slash_path(f.path).starts_with("/_AA/")) << f.path;
    const RecoverableFile* aaa = test::find_by_path(*walked, "/AAA", true, fat_path);
    ASSERT_NE(aaa, nullptr);
    EXPECT_TRUE(aaa->id.starts_with("fat-dir-"));
    // The long name whose last piece a newer entry took keeps what is left, with the
    // short entry's extension and a note; its content is whole.
    const RecoverableFile* cut = by_path(*walked, "/LFN/Quarterly-202.TXT", test::exact_path);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(has_note_containing(*cut, "long name was overwritten"));
    const auto cut_bytes = test::read_candidate_bytes(*walked->reader, *cut);
    ASSERT_TRUE(cut_bytes.has_value());
    for (const auto& e : walked->manifest)
        if (e.path == "/LFN/Quarterly-2024-Report.txt") {
            EXPECT_EQ(test::sha256_hex(*cut_bytes), e.sha256);
        }
    // Two deleted entries with one start cluster and size: the second id gets a suffix.
    const RecoverableFile* one = by_path(*walked, "/DUP1/dupone.txt", fat_path);
    const RecoverableFile* two = by_path(*walked, "/DUP2/duptwo.txt", fat_path);
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(one->id.starts_with("fat-") && one->id.ends_with("-12")) << one->id;
    EXPECT_EQ(two->id, one->id + "-2");
}

// Below a folder whose path passes 32,767 characters, paths start again at that
// folder's name and carry the note that the chain is incomplete; without the cut a
// deep chain's paths grow with every level.
TEST(FatFaultImage, PathsPastTheLimitAreCutAndNoted) {
    VTR_REQUIRE_FIXTURE(image, "fat32-deep.img");
    auto walked = test::walk_image(image, walk_fat_directories);
    ASSERT_TRUE(walked.has_value());
    test::expect_deep_paths_cut(*walked, fat_path);
}

TEST(FatFaultImage, SmallFat32IsWalkedAsFat32) {
    VTR_REQUIRE_FIXTURE(image, "fat32-small.img");
    auto walked = test::walk_image(image, walk_fat_directories);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, fat_path), 2);
    test::expect_ids_unique(*walked);
}

TEST(ExfatFaultImage, ChainsNoFatChainFoldersAndSplitNamesComeOutRight) {
    VTR_REQUIRE_FIXTURE(image, "exfat-faults.img");
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, walk_exfat_directories);
    ASSERT_TRUE(walked.has_value());
    // fragmented.bin, last-cluster.txt and the emoji name, byte-exact.
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, test::exact_path), 3);
    test::expect_tsk_deleted_entries_found(*walked, test::exact_path, true);
    test::expect_ids_unique(*walked);
    const RecoverableFile* reused = by_path(*walked, "/REUSE/old-contig.bin", test::exact_path);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_FALSE(has_note_containing(*reused, "full recovery is possible"));
}

// Folders deleted by their own entry alone, as Windows leaves them: the entries
// inside still look live, yet every file and folder in them is as deleted as the
// folder. Each comes back under its path, byte-exact, with the quality of a deleted
// entry and a note that says where it was found; a folder whose clusters were taken
// since, and stray bytes in a free cluster after a folder, invent nothing.
struct FolderDeleteCase {
    const char* image;
    test::WalkHook walk;
    test::PathMatch match;
    const char* reused_folder;        // its clusters were taken after the deletion
    const char* kept_name;            // an unmarked short entry keeps its first letter
    const char* contiguous_file;      // the quality a deleted entry of its kind gets
    RecoveryQuality contiguous_quality;
};

class FolderDeletedByOwnEntry : public ::testing::TestWithParam<FolderDeleteCase> {};

TEST_P(FolderDeletedByOwnEntry, EverythingInsideComesBackAsDeletedAndNothingIsInvented) {
    const FolderDeleteCase& c = GetParam();
    VTR_REQUIRE_FIXTURE(image, c.image);
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, c.walk);
    ASSERT_TRUE(walked.has_value());
    int expected = 0;
    for (const auto& e : walked->manifest) expected += e.is_deleted() && !e.has_tag("overwritten");
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, c.match), expected);
    EXPECT_GE(test::expect_tsk_deleted_entries_found(*walked, c.match, true), 6);
    test::expect_ids_unique(*walked);
    EXPECT_TRUE(walked->warnings.empty()) << ::testing::PrintToString(walked->warnings);

    // Found in a deleted folder: noted so unless the entry was marked deleted itself,
    // and judged as a deleted entry of its kind.
    for (const auto& want : walked->manifest) {
        if (!want.has_tag("in-deleted-folder") || want.has_tag("overwritten")) continue;
        const RecoverableFile* f = test::find_by_path(*walked, want.path, want.is_folder(), c.match);
        ASSERT_NE(f, nullptr) << want.path;
        const bool noted = std::find(f->notes.begin(), f->notes.end(), IN_DELETED_FOLDER_NOTE) != f->notes.end();
        EXPECT_EQ(noted, !want.has_tag("deleted-itself")) << want.path;
        if (!want.is_folder()) {
            EXPECT_NE(f->quality, RecoveryQuality::OverwrittenRisk) << want.path;
        }
    }
    EXPECT_NE(by_path(*walked, c.kept_name, test::exact_path), nullptr) << c.kept_name;
    const RecoverableFile* contiguous = by_path(*walked, c.contiguous_file, c.match);
    ASSERT_NE(contiguous, nullptr);
    EXPECT_EQ(contiguous->quality, c.contiguous_quality);

    // The reused folder is located, says why it was not read, and yields nothing.
    const RecoverableFile* reused = test::find_by_path(*walked, c.reused_folder, true, c.match);
    ASSERT_NE(reused, nullptr);
    EXPECT_TRUE(has_note_containing(*reused, "in use by other data now"));
    // Every candidate is a deleted entry the image's manifest knows.
    for (const RecoverableFile& f : walked->files) {
        const bool known = std::any_of(walked->manifest.begin(), walked->manifest.end(), [&](const auto& m) {
            return m.is_deleted() && c.match(m.path, test::to_slash_path(f.path));
        });
        EXPECT_TRUE(known) << "invented: " << f.id << " " << f.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FolderDeletedByOwnEntry,
    ::testing::Values(FolderDeleteCase{"fat16-folder-delete.img", walk_fat_directories, fat_path, "/REUSED",
                                       "/Gone Folder/CONTIG.BIN", "/Gone Folder/CONTIG.BIN", RecoveryQuality::Partial},
                      FolderDeleteCase{"exfat-folder-delete.img", walk_exfat_directories, test::exact_path, "/Reused",
                                       "/Gone/contig.bin", "/Gone/contig.bin", RecoveryQuality::Excellent}),
    [](const auto& info) { return test::image_test_name(info.param.image); });

}  // namespace
}  // namespace vtr
