// Copies found beneath a mounted root (snapshots, Windows.old, File History): read
// only beneath the root the scan used, only as regular files, and never from a
// saved session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "recover/preview.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* NOTE = "recovered from the snapshot copy on /dev/loop9";

// Sets up a root folder holding one small copy and, beside it, a file outside that root. Each test
// adds candidates to the report and asks for them by id.
class RootedCopies : public ::testing::Test {
protected:
    void SetUp() override {
        report.id = "scan-1";
        report.volume = make_image_volume(work / "volume.img", 1 << 20);
        fs::create_directories(snap / "Users" / "bob");
        write_bytes((snap / "Users" / "bob" / "a.txt").string(), {'s', 'n', 'a', 'p'});
        write_bytes(work / "outside.txt", {'o', 'u', 't'});
        struct stat st {};
        ASSERT_EQ(::stat(snap.c_str(), &st), 0);
        // The root is known by device and inode as well as by path, so stat has to run after the
        // folder is created.
        root = std::make_shared<const CopyRoot>(CopyRoot{snap.string(), st.st_dev, st.st_ino, NOTE});
    }

    // The returned reference points into report.results and may dangle after the next add, so
    // finish with it first. The default size matches the four bytes of a.txt.
    RecoverableFile& add(const std::string& id, DiscoverySource source, std::optional<std::string> relative,
                         std::shared_ptr<const CopyRoot> copy_root, uint64_t size = 4) {
        RecoverableFile f = candidate(id, id + ".txt", size);
        f.source = source;
        f.cached_copy_path = std::move(relative);
        f.cached_copy_root = std::move(copy_root);
        report.results.push_back(std::move(f));
        return report.results.back();
    }

    // Must stay declared before snap and out, whose initialisers call work.path().
    ScratchDir work;
    fs::path snap = work.path() / "snap";
    fs::path out = work.path() / "out";
    ScanReport report;
    std::shared_ptr<const CopyRoot> root;
};

}  // namespace

TEST_F(RootedCopies, TheCopyBeneathTheRootIsReadAndNamedInTheWarnings) {
    // The path is relative to the root, with forward slashes.
    add("shadow", DiscoverySource::ShadowCopy, "Users/bob/a.txt", root);
    const auto outcome = recover_files(report, {"shadow"}, out.string(), {});
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->recovered.size(), 1u) << (outcome->failed.empty() ? "" : outcome->failed[0].error);
    EXPECT_EQ(read_bytes(outcome->recovered[0].output_path), (std::vector<uint8_t>{'s', 'n', 'a', 'p'}));
    EXPECT_EQ(outcome->recovered[0].warnings.back(), NOTE);
    // A limit of 3 on a 4-byte copy shows that the preview stops at the limit.
    auto preview = build_preview_content(report, "shadow", 3, {});
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->bytes, (std::vector<uint8_t>{'s', 'n', 'a'}));
}

TEST_F(RootedCopies, AnythingButTheFoundRegularFileIsRefused) {
    // Both links lead to things that exist, so following them would succeed and the refusal can
    // only come from the link itself. Here the last path component is the link; in the next one it
    // is a folder on the way to a regular file.
    fs::create_symlink(work / "outside.txt", snap / "Users" / "bob" / "swapped.txt");
    fs::create_symlink(work.path(), snap / "Users" / "up");
    // A plain blocking open of a FIFO for reading waits for a writer, so a reader that opens it
    // that way would hang here instead of failing.
    ASSERT_EQ(::mkfifo((snap / "Users" / "bob" / "pipe.txt").c_str(), 0600), 0);
    fs::create_directories(snap / "Users" / "bob" / "folder.txt");
    // Same path and device but another inode: a.txt is still there to be read, and only the root's
    // identity differs.
    auto moved = std::make_shared<const CopyRoot>(CopyRoot{snap.string(), root->device, root->inode + 1, NOTE});
    struct Case {
        const char* id;
        std::optional<std::string> relative;
        std::shared_ptr<const CopyRoot> copy_root;
    };
    // The parent and absolute cases name the real outside.txt, so they test confinement to the
    // root and not a missing file.
    const Case cases[] = {
        {"link", "Users/bob/swapped.txt", root},
        {"through-link", "Users/up/outside.txt", root},
        {"parent", "../outside.txt", root},
        {"absolute", (work.path() / "outside.txt").string(), root},
        {"fifo", "Users/bob/pipe.txt", root},
        {"folder", "Users/bob/folder.txt", root},
        {"gone", "Users/bob/gone.txt", root},
        {"no-path", std::nullopt, root},
        {"root-replaced", "Users/bob/a.txt", moved},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        add(c.id, DiscoverySource::AppArtifact, c.relative, c.copy_root);
        ids.push_back(c.id);
    }
    // All the ids go in one request: the call itself succeeds and each refusal is listed in
    // failed, so one bad copy does not end the batch.
    const auto outcome = recover_files(report, ids, out.string(), {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->recovered.empty());
    ASSERT_EQ(outcome->failed.size(), std::size(cases));
    for (const auto& failed : outcome->failed)
        EXPECT_EQ(failed.error, "Unable to recover requested file: " + failed.source_path + ": the copy found on " +
                                    snap.string() + " is no longer there as the scan found it; scan the source again")
            << failed.file_id;
    // The preview has to refuse the link too, or it would show bytes that recovery withholds.
    EXPECT_FALSE(build_preview_content(report, "link", 3, {}).has_value());
}

TEST_F(RootedCopies, CopiesReadBackFromASessionAskForANewScan) {
    // A session keeps neither the root nor the copy's path.
    add("shadow", DiscoverySource::ShadowCopy, std::nullopt, nullptr);
    // Has the same source as thumb below, so what sets the two apart is the resident data and not
    // the kind of evidence.
    add("history", DiscoverySource::AppArtifact, std::nullopt, nullptr);
    RecoverableFile& thumb = add("thumb", DiscoverySource::AppArtifact, std::nullopt, nullptr, 3);
    // These bytes travel in the candidate itself, so it can be recovered with no root or path.
    // Their count matches the size of 3 given above.
    thumb.resident_data = std::vector<uint8_t>{1, 2, 3};
    const auto outcome = recover_files(report, {"shadow", "history", "thumb"}, out.string(), {});
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->recovered.size(), 1u);
    EXPECT_EQ(outcome->recovered[0].file_id, "thumb");
    ASSERT_EQ(outcome->failed.size(), 2u);
    // With no root at all the message speaks of an earlier scan; a candidate that has a root but
    // no path gets the "no longer there" text of the test above.
    for (const auto& failed : outcome->failed)
        EXPECT_EQ(failed.error, "Unable to recover requested file: " + failed.source_path +
                                    " is a copy found on the mounted volume by an earlier scan; scan the source again "
                                    "to recover it");
    auto preview = build_preview_content(report, "shadow", 3, {});
    ASSERT_FALSE(preview.has_value());
    EXPECT_NE(fmt_recovery_error(preview.error()).find("scan the source again"), std::string::npos);
}
