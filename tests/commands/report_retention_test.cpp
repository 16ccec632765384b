// The window holds only the reports the page can still reach: the shown scan, the
// one shown before it and every running scan. Loading a session file that is held
// already, unchanged, reuses the held report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_client.h"
#include "core/report_retention.h"
#include "records/json.h"
#include "sessions/session_store.h"
#include "sink/scan_sink.h"
#include "support/fixtures.h"

using namespace vtr;
using namespace vtr::test;

namespace {

ScanReport session_report(std::string id, size_t results) {
    ScanReport r;
    r.id = std::move(id);
    r.volume.id = "/images/" + r.id + ".img";
    r.volume.fs_type = "NTFS";
    r.completed_ms = 1000;
    for (size_t i = 0; i < results; ++i) {
        RecoverableFile f;
        f.id = "mft-" + std::to_string(i);
        f.name = "f" + std::to_string(i) + ".txt";
        f.path = "\\" + f.name;
        r.results.push_back(f);
    }
    return r;
}

size_t held_reports(app::AppState& state) {
    std::lock_guard lock(state.reports->mutex);
    return state.reports->entries.size();
}

size_t held_progress(app::AppState& state) {
    std::lock_guard lock(state.progress->mutex);
    return state.progress->entries.size();
}

std::string load(CommandClient& client, const std::string& session_id) {
    const Answer loaded = client.call("load_session", {{"sessionId", session_id}});
    EXPECT_TRUE(loaded.ok) << loaded.error();
    return loaded.ok ? loaded.value.get<std::string>() : std::string();
}

uint64_t listed_total(CommandClient& client, const std::string& scan_id) {
    const Answer page = client.call("list_scan_results_page", {{"scanId", scan_id},
                                                               {"filter", ordered_json::object()},
                                                               {"offset", 0},
                                                               {"limit", 100}});
    EXPECT_TRUE(page.ok) << scan_id << ": " << page.error();
    return page.ok ? page.value["total"].get<uint64_t>() : 0;
}

}  // namespace

TEST(ReportRetention, TheSameSessionFileLoadedAgainIsHeldOnce) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(session_report("scan-10", 300)).has_value());
    app::AppState state;
    CommandClient client(state);

    ASSERT_EQ(load(client, "scan-10"), "scan-10");
    // A reader (a recovery, an export) still holds the first load's report.
    const auto first = app::find_report(state, "scan-10");
    ASSERT_TRUE(first);
    ASSERT_EQ(load(client, "scan-10"), "scan-10");
    EXPECT_EQ(app::find_report(state, "scan-10").get(), first.get()) << "the second load read a second copy";
    EXPECT_EQ(held_reports(state), 1u);

    // A file changed since it was read is read again: the same id, another content.
    ASSERT_TRUE(app::save_session_file(session_report("scan-10", 7)).has_value());
    ASSERT_EQ(load(client, "scan-10"), "scan-10");
    const auto changed = app::find_report(state, "scan-10");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed.get(), first.get());
    EXPECT_EQ(changed->results.size(), 7u);
    EXPECT_EQ(first->results.size(), 300u);  // the reader's copy is untouched

    // Another report put under the id since (a scan's) is not taken for the file's.
    ASSERT_TRUE(app::save_session_file(session_report("scan-11", 2)).has_value());
    ASSERT_EQ(load(client, "scan-11"), "scan-11");
    {
        std::lock_guard lock(state.reports->mutex);
        state.reports->entries["scan-11"] = std::make_shared<const ScanReport>(session_report("scan-11", 40));
    }
    ASSERT_EQ(load(client, "scan-11"), "scan-11");
    EXPECT_EQ(app::find_report(state, "scan-11")->results.size(), 2u);
}

// Scans and session loads as a user repeats them in one sitting: whatever the count,
// the window holds the shown report and the one shown before it.
TEST(ReportRetention, HeldReportsStayBoundedOverScanAndLoadCycles) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    const Answer probed = client.call("probe_image", {{"path", image}});
    ASSERT_TRUE(probed.ok && !probed.value.empty()) << probed.error();
    ordered_json options = all_scans_options();
    options["raw_mft_scan"] = false;
    options["signature_scan"] = false;

    std::vector<std::string> scans;
    for (int cycle = 0; cycle < 6; ++cycle) {
        const Answer started = client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", options}});
        ASSERT_TRUE(started.ok) << started.error();
        const std::string scan_id = started.value.get<std::string>();
        ASSERT_EQ(client.wait_scan(scan_id)["stage"], "Completed");
        const uint64_t total = listed_total(client, scan_id);
        EXPECT_GT(total, 0u);
        scans.push_back(scan_id);
        // The newest session, which is the scan just shown, then an older one again.
        EXPECT_EQ(load(client, scan_id), scan_id);
        EXPECT_EQ(listed_total(client, scan_id), total);
        if (cycle >= 2) {
            EXPECT_EQ(load(client, scans[cycle - 2]), scans[cycle - 2]);
        }
        EXPECT_LE(held_reports(state), app::KEPT_SHOWN_SCANS) << "cycle " << cycle;
        EXPECT_LE(held_progress(state), app::KEPT_SHOWN_SCANS) << "cycle " << cycle;
    }
    // The shown report and the one before it answer.
    EXPECT_GT(listed_total(client, scans[3]), 0u);
    EXPECT_GT(listed_total(client, scans[5]), 0u);
}

// A scan whose job runs keeps its report however many sessions are loaded meanwhile,
// and the shown one is never let go; once the job has ended, the scan goes with the
// next change of view.
TEST(ReportRetention, RunningAndShownScansAreNeverLetGo) {
    TempAppData appdata;
    for (const char* id : {"scan-21", "scan-22", "scan-23"})
        ASSERT_TRUE(app::save_session_file(session_report(id, 3)).has_value());
    app::AppState state;
    std::function<void()> held;
    state.start_thread = [&](std::function<void()> body) {
        held = std::move(body);
        return true;
    };
    CommandClient client(state);
    const Answer started = client.call("start_scan", {{"volumeId", "/no/such/volume"}, {"options", all_scans_options()}});
    ASSERT_TRUE(started.ok);
    const std::string running = started.value.get<std::string>();
    // The running scan publishes an interim report the way its job's sink does.
    ScanSink sink{running, {}, state.progress, state.reports};
    store_scan_report(sink, std::make_shared<const ScanReport>(session_report(running, 5)));

    for (const char* id : {"scan-21", "scan-22", "scan-23"}) {
        ASSERT_EQ(load(client, id), id);
        EXPECT_EQ(listed_total(client, running), 5u) << "after loading " << id;
        EXPECT_EQ(listed_total(client, id), 3u);
    }
    EXPECT_EQ(held_reports(state), 3u);  // the running scan, scan-23 shown, scan-22 before it

    std::thread(std::move(held)).join();
    ASSERT_EQ(client.wait_scan(running)["stage"], "Failed");
    EXPECT_EQ(listed_total(client, running), 5u);  // nothing changed the view yet
    ASSERT_EQ(load(client, "scan-21"), "scan-21");
    EXPECT_EQ(client.call("get_scan_progress", {{"scanId", running}}).error(), "Scan result not found: " + running);
    EXPECT_EQ(listed_total(client, "scan-23"), 3u);
    EXPECT_EQ(listed_total(client, "scan-21"), 3u);
}

// Every command that names a scan answers for a let-go one exactly as for an id it
// has never seen, and the program goes on.
TEST(ReportRetention, CommandsOnALetGoScanAnswerAsForAnUnknownOne) {
    TempAppData appdata;
    for (const char* id : {"scan-31", "scan-32", "scan-33"})
        ASSERT_TRUE(app::save_session_file(session_report(id, 3)).has_value());
    app::AppState state;
    CommandClient client(state);
    for (const char* id : {"scan-31", "scan-32", "scan-33"}) ASSERT_EQ(load(client, id), id);

    const std::string out = (std::filesystem::path(appdata.sessions()).parent_path() / "out").string();
    std::filesystem::create_directories(out);
    using Args = std::function<ordered_json(const std::string&)>;
    struct Call {
        std::string name;
        Args args;
        std::string error;  // with "{}" for the scan id; empty: the call succeeds with null
    };
    const std::vector<Call> calls = {
        {"list_scan_results_page",
         [](const std::string& id) {
             return ordered_json{{"scanId", id}, {"filter", ordered_json::object()}, {"offset", 0}, {"limit", 100}};
         },
         "Scan result not found: {}"},
        {"list_scan_results",
         [](const std::string& id) { return ordered_json{{"scanId", id}, {"filter", ordered_json::object()}}; },
         "Scan result not found: {}"},
        {"get_scan_progress", [](const std::string& id) { return ordered_json{{"scanId", id}}; },
         "Scan result not found: {}"},
        {"preview_file_content",
         [](const std::string& id) { return ordered_json{{"scanId", id}, {"fileId", "mft-0"}, {"maxBytes", 64}}; },
         "Scan is not complete yet: {}"},
        {"recover_selected_files",
         [&](const std::string& id) { return ordered_json{{"scanId", id}, {"fileIds", {"mft-0"}}, {"outputDir", out}}; },
         "Scan is not complete yet: {}"},
        {"export_scan_report",
         [&](const std::string& id) {
             return ordered_json{{"scanId", id}, {"format", "csv"}, {"outputPath", out + "/report.csv"}};
         },
         "Scan is not complete yet: {}"},
        {"save_session", [](const std::string& id) { return ordered_json{{"scanId", id}}; },
         "Scan is not complete yet: {}"},
        {"stop_scan", [](const std::string& id) { return ordered_json{{"scanId", id}}; }, ""},
    };
    auto with_id = [](std::string text, const std::string& id) {
        if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, id);
        return text;
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const Answer let_go = client.call(call.name, call.args("scan-31"));
        const Answer unknown = client.call(call.name, call.args("scan-39"));
        if (call.error.empty()) {
            EXPECT_TRUE(let_go.ok) << let_go.error();
            EXPECT_TRUE(unknown.ok) << unknown.error();
            EXPECT_EQ(let_go.value, nullptr);
            EXPECT_EQ(unknown.value, nullptr);
            continue;
        }
        EXPECT_FALSE(let_go.ok);
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(let_go.error(), with_id(call.error, "scan-31"));
        EXPECT_EQ(unknown.error(), with_id(call.error, "scan-39"));
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/report.csv"));
    // Loading it again brings it back.
    ASSERT_EQ(load(client, "scan-31"), "scan-31");
    EXPECT_EQ(listed_total(client, "scan-31"), 3u);
}

// A page loaded anew takes up the scan it last started while its job runs, from the
// start call's arguments as the page sent them; not one it loaded since, nor one
// that has ended, and what a scan no longer shown was started with is not kept.
TEST(ReportRetention, TheRunningShownScanIsTakenUpWithItsStartArguments) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(session_report("scan-31", 3)).has_value());
    app::AppState state;
    std::vector<std::function<void()>> held;
    state.start_thread = [&](std::function<void()> body) {
        held.push_back(std::move(body));
        return true;
    };
    CommandClient client(state);
    EXPECT_FALSE(app::running_shown_scan(state));

    const ordered_json args = {{"volumeId", "/no/such/volume"}, {"options", all_scans_options()}};
    const Answer started = client.call("start_scan", args);
    ASSERT_TRUE(started.ok);
    const std::string running = started.value.get<std::string>();
    auto shown = app::running_shown_scan(state);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->scan_id, running);
    EXPECT_EQ(ordered_json::parse(shown->start_args), args);

    // A session loaded since is what the page shows: nothing is taken up.
    ASSERT_EQ(load(client, "scan-31"), "scan-31");
    EXPECT_FALSE(app::running_shown_scan(state));

    // A second scan, shown and running; once its job has ended, nothing again.
    const Answer second = client.call("start_scan", args);
    ASSERT_TRUE(second.ok);
    ASSERT_TRUE(app::running_shown_scan(state));
    EXPECT_EQ(app::running_shown_scan(state)->scan_id, second.value.get<std::string>());
    for (auto& body : held) std::thread(std::move(body)).join();
    ASSERT_EQ(client.wait_scan(second.value.get<std::string>())["stage"], "Failed");
    EXPECT_FALSE(app::running_shown_scan(state));
    {
        std::lock_guard lock(state.shown->mutex);
        EXPECT_EQ(state.shown->start_args.count(running), 0u) << "the first scan, no longer shown, is still kept";
    }
}
