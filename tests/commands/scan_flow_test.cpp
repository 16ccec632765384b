// Whole scans of the NTFS fixture images through the commands, as the page drives
// them: probe, start, poll, list pages, save, reload, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "support/fixtures.h"
#include "commands/command_client.h"
#include "jobs/scan_jobs.h"
#include "support/read_gate.h"
#include "support/scan_image.h"

using namespace vtr;
using namespace vtr::test;

namespace {

std::string windows_path(const std::string& manifest_path) {
    std::string p = manifest_path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::string start_prepared(CommandClient& client, const std::string& image, const ordered_json& options) {
    const Answer probed = client.call("probe_image", {{"path", image}});
    EXPECT_TRUE(probed.ok) << probed.error();
    EXPECT_FALSE(probed.value.empty());
    const Answer started = client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", options}});
    EXPECT_TRUE(started.ok) << started.error();
    return started.value.get<std::string>();
}

ordered_json page(CommandClient& client, const std::string& scan_id, const ordered_json& filter, uint64_t offset = 0,
                  uint64_t limit = 1200) {
    const Answer a = client.call("list_scan_results_page",
                                 {{"scanId", scan_id}, {"filter", filter}, {"offset", offset}, {"limit", limit}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
}

// Deleted files the scan does not offer under their own path: records or clusters
// overwritten since, a hard link's vanished first name, a name kept only in an
// extension record, names left only in a directory index whose records were reused,
// and Zone.Identifier streams and files the noise filter drops (temporary files),
// which the scan leaves out as noise.
bool listed_under_its_path(const ManifestEntry& e) {
    return !e.has_tag("overwritten") && !e.has_tag("name-gone") && !e.has_tag("name-in-extension") &&
           !e.has_tag("index-slack") && e.tag_value("ads") != std::optional<std::string>("Zone.Identifier") &&
           !vtr::test::is_noise_path(e.path);
}

// Every other deleted file of the manifest is listed under its path; returns how many
// were checked.
size_t expect_deleted_files_listed(const std::string& image, const ordered_json& results) {
    std::set<std::string> paths;
    for (const auto& r : results) paths.insert(r["path"].get<std::string>());
    size_t checked = 0;
    for (const auto& e : read_manifest(image)) {
        if (!e.is_deleted() || e.is_folder() || !listed_under_its_path(e)) continue;
        EXPECT_TRUE(paths.contains(windows_path(e.path))) << e.path;
        ++checked;
    }
    return checked;
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void expect_names_ascending(const ordered_json& results) {
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_LE(lowered(results[i - 1]["name"]), lowered(results[i]["name"])) << results[i]["path"];
}

void check_pages_follow_the_rules(CommandClient& client, const std::string& scan_id, const ordered_json& listed) {
    const ordered_json all = page(client, scan_id, ordered_json::object());
    const uint64_t total = all["total"].get<uint64_t>();
    EXPECT_EQ(total, listed.size());
    EXPECT_EQ(all["category_counts"]["All"].get<uint64_t>(), total);
    uint64_t by_category = 0, by_directory = 0;
    for (const auto& [name, count] : all["category_counts"].items()) {
        if (name != "All") by_category += count.get<uint64_t>();
    }
    EXPECT_EQ(by_category, total);
    std::string previous;
    for (const auto& d : all["directory_counts"]) {
        EXPECT_LT(previous, d["path"].get<std::string>());
        previous = d["path"].get<std::string>();
        by_directory += d["count"].get<uint64_t>();
    }
    EXPECT_EQ(by_directory, total);
    if (total == 0) {
        EXPECT_TRUE(all["results"].empty());
        return;
    }
    for (const auto& r : all["results"]) EXPECT_NE(r["state"], "InUse");
    // The type view without a sort keeps the report's order.
    for (size_t i = 0; i < all["results"].size(); ++i) EXPECT_EQ(all["results"][i]["id"], listed[i]["id"]);

    // Each directory, in the directory view: only its entries, sorted by name, and the
    // counts of every directory still there.
    for (size_t d = 0; d < std::min<size_t>(all["directory_counts"].size(), 5); ++d) {
        const ordered_json& dir = all["directory_counts"][d];
        const ordered_json in_dir = page(client, scan_id, {{"directory", dir["path"]}, {"view_mode", "directory"}});
        EXPECT_EQ(in_dir["total"], dir["count"]) << dir["path"];
        EXPECT_EQ(in_dir["directory_counts"], all["directory_counts"]);
        expect_names_ascending(in_dir["results"]);
    }

    // A category narrows the list, never the counts.
    for (const auto& [name, count] : all["category_counts"].items()) {
        if (name == "All" || count.get<uint64_t>() == 0) continue;
        const ordered_json one = page(client, scan_id, {{"category", name}});
        EXPECT_EQ(one["total"], count) << name;
        EXPECT_EQ(one["category_counts"], all["category_counts"]);
    }

    // A query in capitals finds the first candidate by its name, and only candidates
    // that hold it somewhere.
    std::string query = listed[0]["name"];
    for (char& c : query) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const ordered_json found = page(client, scan_id, {{"query", query}});
    EXPECT_GE(found["total"].get<uint64_t>(), 1u) << query;
    for (const auto& r : found["results"]) {
        const bool holds = lowered(r["name"]).find(lowered(query)) != std::string::npos ||
                           lowered(r["path"]).find(lowered(query)) != std::string::npos;
        EXPECT_TRUE(holds) << r["path"];
    }

    // Sorted by name ascending, and by size descending.
    expect_names_ascending(page(client, scan_id, {{"sort_by", "name"}})["results"]);
    const ordered_json by_size = page(client, scan_id, {{"sort_by", "size"}, {"sort_dir", "DESC"}});
    for (size_t i = 1; i < by_size["results"].size(); ++i)
        EXPECT_GE(by_size["results"][i - 1]["size"].get<uint64_t>(), by_size["results"][i]["size"].get<uint64_t>());
    // Page size 100: the second page starts at 100 whatever offset inside it is asked.
    if (total > 100) {
        EXPECT_EQ(page(client, scan_id, ordered_json::object(), 150, 100)["offset"], 100);
    }
}

}  // namespace

TEST(ScanFlow, NtfsImagesScanToCompletionAndListTheirDeletedFiles) {
    struct Case {
        const char* image;
        bool has_listable_deleted_files;  // some images hold only overwritten, formatted or no deleted files
    };
    const Case cases[] = {
        {"ntfs-basic.img", true},       {"ntfs-carried-records.img", true}, {"ntfs-features.img", true},
        {"ntfs-formatted.img", false},  {"ntfs-mft-extents.img", false},    {"ntfs-scan.img", true},
        {"ntfs-usn-resident.img", true}, {"whole-ntfs.img", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        VTR_REQUIRE_FIXTURE(image, c.image);
        TempAppData appdata;
        app::AppState state;
        CommandClient client(state);
        const std::string scan_id = start_prepared(client, image, all_scans_options());
        const ordered_json progress = client.wait_scan(scan_id);
        ASSERT_EQ(progress["stage"], "Completed") << progress.dump();
        ASSERT_EQ(progress["steps"].size(), 4u);
        EXPECT_EQ(progress["steps"][1]["status"], "Completed");
        // A stop that comes after the end leaves the end as it was.
        ASSERT_TRUE(client.call("stop_scan", {{"scanId", scan_id}}).ok);
        EXPECT_EQ(client.call("get_scan_progress", {{"scanId", scan_id}}).value, progress);

        const Answer listed = client.call("list_scan_results", {{"scanId", scan_id}, {"filter", ordered_json::object()}});
        ASSERT_TRUE(listed.ok);
        const size_t checked = expect_deleted_files_listed(image, listed.value);
        EXPECT_EQ(checked > 0, c.has_listable_deleted_files);
        check_pages_follow_the_rules(client, scan_id, listed.value);

        // The completed scan was saved under its scan id; a new process reloads it.
        EXPECT_TRUE(std::filesystem::exists(appdata.sessions() / (scan_id + ".json")));
        app::AppState fresh;
        CommandClient reloaded(fresh);
        const Answer sessions = reloaded.call("list_saved_sessions");
        ASSERT_TRUE(sessions.ok);
        ASSERT_EQ(sessions.value.size(), 1u);
        EXPECT_EQ(sessions.value[0]["id"], scan_id);
        // Every result is counted; in-use candidates are only never listed.
        EXPECT_EQ(sessions.value[0]["result_count"], progress["discovered_files"]);
        EXPECT_GE(sessions.value[0]["result_count"].get<size_t>(), listed.value.size());
        const Answer loaded = reloaded.call("load_session", {{"sessionId", scan_id}});
        ASSERT_TRUE(loaded.ok) << loaded.error();
        EXPECT_EQ(loaded.value, scan_id);
        const Answer progress_of_loaded = reloaded.call("get_scan_progress", {{"scanId", scan_id}});
        EXPECT_EQ(progress_of_loaded.value["stage"], "Completed");
        EXPECT_TRUE(progress_of_loaded.value["steps"].empty());
        EXPECT_EQ(reloaded.call("list_scan_results", {{"scanId", scan_id}, {"filter", ordered_json::object()}}).value,
                  listed.value);
        EXPECT_TRUE(reloaded.call("delete_session", {{"sessionId", scan_id}}).ok);
        EXPECT_TRUE(reloaded.call("list_saved_sessions").value.empty());
        EXPECT_TRUE(reloaded.call("delete_session", {{"sessionId", scan_id}}).ok);  // nothing there: no error
    }
}

TEST(ScanFlow, UnknownVolumeIdFailsTheScanNotTheCommand) {
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    const Answer started = client.call("start_scan", {{"volumeId", "/no/such/volume"}, {"options", all_scans_options()}});
    ASSERT_TRUE(started.ok);
    const ordered_json progress = client.wait_scan(started.value.get<std::string>());
    EXPECT_EQ(progress["stage"], "Failed");
    EXPECT_EQ(progress["message"], "Selected volume not found: /no/such/volume");
    for (const auto& step : progress["steps"]) EXPECT_EQ(step["status"], "Pending");
    EXPECT_TRUE(client.call("list_saved_sessions").value.empty());
}

TEST(ScanFlow, RefusedJobThreadEndsTheScanFailedAndTheProgramGoesOn) {
    app::AppState state;
    state.start_thread = [](std::function<void()>) { return false; };
    CommandClient client(state);
    const Answer started = client.call("start_scan", {{"volumeId", "x"}, {"options", all_scans_options()}});
    ASSERT_TRUE(started.ok);
    const Answer progress = client.call("get_scan_progress", {{"scanId", started.value}});
    EXPECT_EQ(progress.value["stage"], "Failed");
    EXPECT_EQ(progress.value["message"], "I/O error: Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(state.cancel_flags->entries.empty());
    EXPECT_TRUE(state.jobs->running.empty());
    // A stop after the end finds no flag and changes nothing: the failure keeps its text.
    EXPECT_TRUE(client.call("stop_scan", {{"scanId", started.value}}).ok);
    const Answer after = client.call("get_scan_progress", {{"scanId", started.value}});
    EXPECT_EQ(after.value["stage"], "Failed");
    EXPECT_EQ(after.value["message"], "I/O error: Resource temporarily unavailable (os error 11)");
}

namespace {

// Whether Step 2 of some scan in the map has begun: Step 1 has then ended and stored
// its interim report. (The Metadata step alone can read Completed while Step 1 still
// samples its candidates' content.)
bool residual_step_running(app::AppState& state) {
    std::lock_guard lock(state.progress->mutex);
    for (const auto& [id, progress] : state.progress->entries)
        for (const auto& step : progress.steps)
            if (step.key == ScanStepKey::ResidualMft && step.status == StepStatus::Running) return true;
    return false;
}

}  // namespace

// The scan is held at its first read in Step 2 (the interim report of Step 1 is
// stored by then), stopped there, then let go: it ends Cancelled with Step 1's
// candidates listable.
TEST(ScanFlow, StoppedScanKeepsItsInterimCandidatesListable) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    const Answer probed = client.call("probe_image", {{"path", image}});
    ASSERT_TRUE(probed.ok) << probed.error();
    ordered_json options = all_scans_options();
    options["signature_scan"] = false;
    ReadGate gate(image, [&state] { return residual_step_running(state); });
    const Answer started = client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", options}});
    ASSERT_TRUE(started.ok) << started.error();
    const std::string scan_id = started.value.get<std::string>();
    ASSERT_TRUE(gate.wait_until_holding()) << "the scan never read its source after Step 1";
    ASSERT_TRUE(client.call("stop_scan", {{"scanId", scan_id}}).ok);
    gate.release();

    const ordered_json progress = client.wait_scan(scan_id);
    ASSERT_EQ(progress["stage"], "Cancelled") << progress.dump();
    EXPECT_EQ(progress["message"], "Scan stopped");
    EXPECT_TRUE(progress["total_records"].is_null());
    EXPECT_EQ(progress["scanned_records"], 0);
    EXPECT_EQ(progress["steps"][0]["status"], "Completed");
    EXPECT_EQ(progress["steps"][1]["status"], "Completed");
    EXPECT_EQ(progress["steps"][2]["status"], "Cancelled");

    const Answer listed = client.call("list_scan_results", {{"scanId", scan_id}, {"filter", ordered_json::object()}});
    ASSERT_TRUE(listed.ok);
    EXPECT_GT(expect_deleted_files_listed(image, listed.value), 0u);
    const ordered_json first = page(client, scan_id, ordered_json::object());
    EXPECT_EQ(first["total"].get<size_t>(), listed.value.size());
    // A stopped scan is not saved, but its interim report can be.
    EXPECT_TRUE(client.call("list_saved_sessions").value.empty());
    ASSERT_TRUE(client.call("save_session", {{"scanId", scan_id}}).ok);
    const Answer sessions = client.call("list_saved_sessions");
    ASSERT_EQ(sessions.value.size(), 1u);
    EXPECT_TRUE(sessions.value[0]["completed_ms"].is_null());
}

TEST(ScanFlow, ScanIdsStrictlyIncrease) {
    std::string previous = app::make_scan_id();
    for (int i = 0; i < 2000; ++i) {
        const std::string next = app::make_scan_id();
        ASSERT_LT(std::stoll(previous.substr(5)), std::stoll(next.substr(5)));
        previous = next;
    }
}

// Three scans held at reads of their source while the window closes: each is
// stopped and waited for. The reads are let go only once every stop flag is up.
TEST(ScanFlow, ClosingWithScansRunningStopsThemAndWaits) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    const Answer probed = client.call("probe_image", {{"path", image}});
    ASSERT_TRUE(probed.ok) << probed.error();
    ReadGate gate(image);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const Answer started = client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", all_scans_options()}});
        ASSERT_TRUE(started.ok) << started.error();
        ids.push_back(started.value.get<std::string>());
    }
    ASSERT_TRUE(gate.wait_until_holding());
    std::vector<CancelFlag> flags;
    {
        std::lock_guard lock(state.cancel_flags->mutex);
        for (const auto& [id, flag] : state.cancel_flags->entries) flags.push_back(flag);
    }
    ASSERT_EQ(flags.size(), 3u);
    // Waits for the flags, not for a time: the verdict does not depend on how long.
    std::thread opener([&] {
        while (!std::all_of(flags.begin(), flags.end(), [](const CancelFlag& f) { return is_cancelled(f); }))
            std::this_thread::yield();
        gate.release();
    });
    const bool stopped = app::stop_all_scans(state, 600000);
    opener.join();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(state.jobs->running.empty());
    EXPECT_TRUE(state.cancel_flags->entries.empty());
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    for (const auto& id : ids) {
        const ordered_json progress = client.call("get_scan_progress", {{"scanId", id}}).value;
        EXPECT_EQ(progress["stage"], "Cancelled") << progress.dump();
        EXPECT_EQ(progress["message"], "Scan stopped");
    }
}

TEST(ScanFlow, QueuedScanAnswersIdleAndAnEmptyPage) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    TempAppData appdata;
    app::AppState state;
    std::function<void()> held;
    state.start_thread = [&](std::function<void()> body) {
        held = std::move(body);
        return true;
    };
    CommandClient client(state);
    ordered_json options = all_scans_options();
    options["metadata_scan"] = false;
    options["raw_mft_scan"] = false;
    options["signature_scan"] = false;
    const std::string scan_id = start_prepared(client, image, options);
    const Answer queued = client.call("get_scan_progress", {{"scanId", scan_id}});
    EXPECT_EQ(queued.value.dump(),
              R"({"scan_id":")" + scan_id +
                  R"(","stage":"Idle","scanned_records":0,"total_records":null,"discovered_files":0,"message":"Background scan queued","steps":[{"key":"VolumeInfo","label":"Reading volume information","status":"Pending","scanned":0,"total":null,"discovered_files":0,"message":null}]})");
    const ordered_json empty = page(client, scan_id, ordered_json::object(), 0, 7);
    EXPECT_EQ(empty["limit"], 7);
    EXPECT_EQ(empty["total"], 0);
    std::thread(std::move(held)).join();
    const ordered_json done = client.wait_scan(scan_id);
    EXPECT_EQ(done["stage"], "Completed");
    EXPECT_EQ(done["steps"][0]["status"], "Completed");
}

TEST(ScanFlow, VolumeCommandsPassServiceErrorsOn) {
    app::AppState state;
    CommandClient client(state);
    EXPECT_EQ(client.call("list_disk_partitions", {{"diskId", "/dev/no-such-disk"}}).error(),
              "Selected volume not found: /dev/no-such-disk");
    const Answer missing = client.call("probe_image", {{"path", "/no/such/image.img"}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error(), "I/O error: No such file or directory (os error 2): /no/such/image.img");
    EXPECT_TRUE(client.call("list_physical_disks").ok);
}

// An image probed and then moved away: the scan fails naming the path it opened,
// so the user sees which file is gone.
TEST(ScanFlow, AScanOfAnImageNoLongerThereNamesItsPath) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    const std::filesystem::path copy = appdata.sessions().parent_path().parent_path() / "moved away.img";
    std::filesystem::copy_file(image, copy);
    const Answer probed = client.call("probe_image", {{"path", copy.string()}});
    ASSERT_TRUE(probed.ok) << probed.error();
    ASSERT_FALSE(probed.value.empty());
    std::filesystem::remove(copy);

    const Answer started =
        client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", all_scans_options()}});
    ASSERT_TRUE(started.ok) << started.error();
    const ordered_json progress = client.wait_scan(started.value.get<std::string>());
    EXPECT_EQ(progress["stage"], "Failed") << progress.dump();
    EXPECT_EQ(progress["message"], "I/O error: No such file or directory (os error 2): " + copy.string());
}
