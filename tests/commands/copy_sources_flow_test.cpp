// The copy sources end to end: the copy-source volume mounted read-only on a loop
// device (ntfs-3g, as a Windows volume is mounted here) is scanned through
// start_scan with its snapshot attached; the copies found are recovered and checked
// against ntfs-copysrc.img.copies.tsv; the same image scanned as a file, and the
// hostile volume, give none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "commands/command_client.h"
#include "support/fixtures.h"
#include "support/shell_commands.h"
#include "windows_sources/snapshot_copies.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

// The kinds of copy this build finds.
const std::vector<std::string> BUILT_KINDS = {"shadow-copy", "windows-old", "file-history", "thumbnail", "recent-clue"};

// An image attached read-only to a loop device and mounted read-only with ntfs-3g,
// both undone by their own names.
class ReadOnlyMount {
public:
    // losetup picks a free loop device and prints its name. An empty name means the attach failed,
    // and the mount is then not tried, so ok() is true only when both steps worked.
    explicit ReadOnlyMount(const std::string& image) {
        device_ = capture("losetup -f --show -r '" + image + "'");
        char pattern[] = "/tmp/vtr-copysrc-mnt-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        mounted_ = !device_.empty() && sh("ntfs-3g -o ro '" + device_ + "' '" + dir_ + "'") == 0;
    }
    // The order matters: a mounted device is in use, so the unmount comes before the detach. Each
    // step depends on what the constructor achieved, so a device attached but not mounted is still
    // detached. The folder goes through remove, not remove_all, so nothing is deleted inside it
    // should the unmount have failed.
    ~ReadOnlyMount() {
        if (mounted_) sh("sync; umount '" + dir_ + "'");
        if (!device_.empty()) sh("losetup -d '" + device_ + "'");
        std::error_code ignored;
        fs::remove(dir_, ignored);
    }
    // A copy would unmount and detach the same device a second time. There is no move either, so
    // the fixture builds its mounts in place with emplace.
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& device() const { return device_; }

private:
    std::string device_;
    std::string dir_;
    bool mounted_ = false;
};

struct CopyRow {
    std::string kind, path;
    uint64_t size = 0;
    std::string sha256;
};

// Reads the tab-separated table beside the image and drops its first line. A row has three tabs:
// the loop takes the three fields before them and the push after it takes the fourth. Paths are
// turned from '/' to '\' to match those in the scan results.
std::vector<CopyRow> read_copies(const std::string& image) {
    std::vector<CopyRow> rows;
    std::ifstream in(image + ".copies.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        EXPECT_EQ(f.size(), 4u) << line;
        // A malformed row has already failed the test; skipping it keeps the reads of f[1] to f[3]
        // within the vector.
        if (f.size() != 4) continue;
        std::string path = f[1];
        std::replace(path.begin(), path.end(), '/', '\\');
        rows.push_back({f[0], path, std::stoull(f[2]), f[3]});
    }
    return rows;
}

// Only the metadata scan stays on, so no raw record or signature finds mix with the copies under
// test.
ordered_json metadata_only() {
    ordered_json o = all_scans_options();
    o["raw_mft_scan"] = false;
    o["signature_scan"] = false;
    return o;
}

// RecentShortcut is left out on purpose of the count: the expected number in the test below skips
// the recent-clue rows in the same way.
bool is_copy_source(const ordered_json& r) {
    const std::string source = r["source"];
    return source == "ShadowCopy" || source == "AppArtifact";
}

// Asks for a single page, so this is the whole list only while a fixture volume gives at most 1200
// results.
ordered_json all_results(CommandClient& client, const std::string& scan_id) {
    const Answer a = client.call("list_scan_results_page",
                                 {{"scanId", scan_id}, {"filter", ordered_json::object()}, {"offset", 0}, {"limit", 1200}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.value["results"];
}

// The count of the summary line in the progress message, or -1 when there is none.
long summary_count(const ordered_json& progress) {
    // Kept in a named string because the match holds iterators into it. A message that is not text
    // counts as empty and gives -1.
    const std::string message = progress["message"].is_string() ? progress["message"].get<std::string>() : "";
    std::smatch m;
    static const std::regex line("Added ([0-9]+) candidate\\(s\\) from system copy sources");
    // The line may stand anywhere in the message: "Added 5 candidate(s) from system copy sources"
    // gives 5. A line with 0 would give 0, which the tests tell apart from no line at all.
    return std::regex_search(message, m, line) ? std::stol(m[1]) : -1;
}

class CopySourcesFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) VTR_SKIP_OR_FAIL_IN_CI("mounting on loop devices needs root");
    }
    // The provider is cleared first because it names the snapshot's device, which the next step
    // detaches. It is set outside the fixture's own members and would otherwise outlast this test.
    void TearDown() override {
        set_snapshot_provider({});
        snapshot.reset();
        volume.reset();
        std::error_code ignored;
        fs::remove_all(out_dir, ignored);
    }

    // Mounts the volume and its snapshot, and makes the snapshot the provider's one.
    bool mount_both(const std::string& image, const std::string& snapshot_image) {
        volume.emplace(image);
        snapshot.emplace(snapshot_image);
        snapshot_device = snapshot->device();
        // The lambda holds its own copy of the device name, so it does not depend on the fixture's
        // member when a scan calls it.
        set_snapshot_provider([device = snapshot_device] { return std::vector<std::string>{device}; });
        return volume->ok() && snapshot->ok();
    }

    // A refused start is recorded as a failure and gives an empty id, so callers need no check of
    // their own before waiting.
    std::string scan_device(const std::string& device) {
        const Answer started = client.call("start_scan", {{"volumeId", device}, {"options", metadata_only()}});
        EXPECT_TRUE(started.ok) << started.error();
        return started.ok ? started.value.get<std::string>() : std::string();
    }

    // Optional, so that nothing is mounted before SetUp has checked for root, and TearDown can
    // release both at a chosen point.
    std::optional<ReadOnlyMount> volume;
    std::optional<ReadOnlyMount> snapshot;
    std::string snapshot_device;
    // Declared before the state, so APPDATA already points to the private folder when the state is
    // built and stays so until it is gone. The client keeps a reference to the state and must come
    // after it.
    TempAppData app_data;
    app::AppState state;
    CommandClient client{state};
    std::string out_dir = [] {
        char pattern[] = "/tmp/vtr-copysrc-out-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
};

}  // namespace

TEST_F(CopySourcesFlow, MountedVolumeGivesItsCopiesAndTheImageFileNone) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-copysrc.img");
    VTR_REQUIRE_FIXTURE(snapshot_image, "ntfs-copysrc-snap.img");
    ASSERT_TRUE(mount_both(image, snapshot_image));
    const std::string scan_id = scan_device(volume->device());
    const ordered_json progress = client.wait_scan(scan_id);
    ASSERT_EQ(progress["stage"], "Completed") << progress.dump();
    const ordered_json results = all_results(client, scan_id);

    std::map<std::string, ordered_json> copies;  // path -> candidate
    // Keyed by path, where a later result replaces an earlier one. Ordinary results are left out,
    // since a deleted file's own record can have the same path as a copy of it.
    for (const auto& r : results)
        if (is_copy_source(r) || r["source"] == "RecentShortcut") copies[r["path"].get<std::string>()] = r;
    size_t expected_copies = 0;
    std::vector<std::string> ids;
    std::map<std::string, CopyRow> row_of_id;
    for (const auto& row : read_copies(image)) {
        // The table may list kinds outside BUILT_KINDS; those rows are neither looked up nor
        // counted.
        if (std::find(BUILT_KINDS.begin(), BUILT_KINDS.end(), row.kind) == BUILT_KINDS.end()) continue;
        auto found = copies.find(row.path);
        ASSERT_NE(found, copies.end()) << row.kind << " " << row.path;
        const ordered_json& c = found->second;
        EXPECT_EQ(c["size"], row.size) << row.path;
        if (row.kind == "shadow-copy") {
            EXPECT_EQ(c["source"], "ShadowCopy");
            EXPECT_EQ(c["quality"], "Excellent");
            EXPECT_TRUE(c["id"].get<std::string>().starts_with("shadow-1-")) << c["id"];
        }
        // Recent clues are checked for path and size above, but are not recovered and do not count
        // as copies.
        if (row.kind != "recent-clue") {
            ++expected_copies;
            ids.push_back(c["id"]);
            row_of_id[c["id"]] = row;
        }
    }
    // Unchanged files deleted since the snapshot: their records give them whole, so
    // no snapshot copy repeats them.
    for (const char* unchanged : {"\\Users\\bob\\Documents\\plan.txt", "\\Users\\bob\\Documents\\notes.txt"})
        for (const auto& r : results)
            EXPECT_FALSE(r["path"] == unchanged && r["source"] == "ShadowCopy") << unchanged;
    // The loop over the table finds missing copies; this count finds extra ones. The summary line
    // has to agree with the same number.
    const long copy_candidates = std::count_if(results.begin(), results.end(), is_copy_source);
    EXPECT_EQ(static_cast<size_t>(copy_candidates), expected_copies);
    EXPECT_EQ(summary_count(progress), copy_candidates) << progress["message"];

    const Answer recovered =
        client.call("recover_selected_files", {{"scanId", scan_id}, {"fileIds", ids}, {"outputDir", out_dir}});
    ASSERT_TRUE(recovered.ok) << recovered.error();
    EXPECT_TRUE(recovered.value["failed"].empty()) << recovered.value["failed"].dump();
    ASSERT_EQ(recovered.value["recovered"].size(), ids.size());
    // Matched by id, so the order of recovery does not matter. An id that was never asked for
    // would get an empty row here, and its empty digest fails the comparison.
    for (const auto& r : recovered.value["recovered"])
        EXPECT_EQ(r["sha256"], row_of_id[r["file_id"]].sha256) << r["source_path"];

    // Read back from its session, a copy on the volume asks for a new scan.
    const Answer sessions = client.call("list_saved_sessions");
    ASSERT_TRUE(sessions.ok && !sessions.value.empty()) << sessions.error();
    // The data folder is new for this test and one scan has run in it, so the first entry is that
    // scan's session. The answer is the id used as scanId below, with the file ids unchanged.
    const Answer loaded = client.call("load_session", {{"sessionId", sessions.value[0]["id"]}});
    ASSERT_TRUE(loaded.ok) << loaded.error();
    const Answer again = client.call("recover_selected_files",
                                     {{"scanId", loaded.value}, {"fileIds", ids}, {"outputDir", out_dir}});
    ASSERT_TRUE(again.ok) << again.error();
    // Thumbnails carry their bytes in the session; the copies on the volume do not.
    const size_t thumbnails = std::count_if(ids.begin(), ids.end(), [&](const std::string& id) {
        return row_of_id[id].kind == "thumbnail";
    });
    // With five copies of which two are thumbnails, three must fail and the two thumbnails must
    // come back with the digests from the table.
    ASSERT_EQ(again.value["failed"].size(), ids.size() - thumbnails);
    for (const auto& f : again.value["failed"])
        EXPECT_NE(f["error"].get<std::string>().find("scan the source again to recover it"), std::string::npos)
            << f["error"];
    for (const auto& r : again.value["recovered"]) EXPECT_EQ(r["sha256"], row_of_id[r["file_id"]].sha256);

    // The image file itself, scanned as a file: no copy source, no summary.
    const Answer probed = client.call("probe_image", {{"path", image}});
    ASSERT_TRUE(probed.ok && !probed.value.empty()) << probed.error();
    // The snapshot provider is still set during this scan, so finding no copies comes from the
    // source being a file and not from the lack of a snapshot.
    const Answer started =
        client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", metadata_only()}});
    ASSERT_TRUE(started.ok) << started.error();
    const ordered_json file_progress = client.wait_scan(started.value);
    ASSERT_EQ(file_progress["stage"], "Completed");
    for (const auto& r : all_results(client, started.value)) EXPECT_FALSE(is_copy_source(r)) << r["path"];
    EXPECT_EQ(summary_count(file_progress), -1);
}

TEST_F(CopySourcesFlow, HostileVolumeGivesNothingFromOutsideOrSpecialFilesAndStops) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-copysrc-hostile.img");
    VTR_REQUIRE_FIXTURE(snapshot_image, "ntfs-copysrc-hostile-snap.img");
    ASSERT_TRUE(mount_both(image, snapshot_image));
    const std::string scan_id = scan_device(volume->device());
    const ordered_json progress = client.wait_scan(scan_id);
    ASSERT_EQ(progress["stage"], "Completed") << progress.dump();
    // Guards the checks in the loop, which would also pass on an empty result list.
    size_t deleted_seen = 0;
    for (const auto& r : all_results(client, scan_id)) {
        EXPECT_FALSE(is_copy_source(r) || r["source"] == "RecentShortcut") << r["source"] << " " << r["path"];
        deleted_seen += r["path"].get<std::string>().starts_with("\\Docs\\");
    }
    EXPECT_GE(deleted_seen, 7u) << "the deleted files with wanted names are there to be matched";
    EXPECT_EQ(summary_count(progress), -1);

    // Stopped while the copy sources run (the provider raises the flag), the scan
    // ends as stopped.
    const auto flags = state.cancel_flags;
    // Replaces the provider set by mount_both. The scan calls it once it has reached the copy
    // sources, which places the stop at a fixed point without any timing. The scan's id is not
    // known here, so every registered flag is raised, under the mutex that guards the entries. The
    // device is still returned, so the raised flag, not a missing snapshot, is what ends the scan.
    set_snapshot_provider([flags, device = snapshot_device] {
        std::lock_guard lock(flags->mutex);
        for (auto& [id, flag] : flags->entries) flag.request();
        return std::vector<std::string>{device};
    });
    const std::string stopped_id = scan_device(volume->device());
    EXPECT_EQ(client.wait_scan(stopped_id)["stage"], "Cancelled");
}
