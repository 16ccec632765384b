#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>

#include "commands/command_client.h"
#include "parallel/tasks.h"
#include "records/json.h"
#include "sessions/session_store.h"

using namespace vtr;
using namespace vtr::test;

namespace {

ScanReport report(std::string id, std::optional<int64_t> completed_ms, size_t results) {
    ScanReport r;
    r.id = std::move(id);
    r.volume.id = "/images/" + r.id + ".img";
    r.volume.fs_type = "NTFS";
    r.volume.label = "Data";
    r.completed_ms = completed_ms;
    for (size_t i = 0; i < results; ++i) {
        RecoverableFile f;
        f.id = "mft-" + std::to_string(i);
        f.name = "f" + std::to_string(i);
        f.path = "\\" + f.name;
        r.results.push_back(f);
    }
    return r;
}

// The ids list_saved_sessions answers, in its order; the answer itself for checks of its own.
std::vector<std::string> listed_ids(const Answer& listed) {
    std::vector<std::string> ids;
    for (const auto& s : listed.value) ids.push_back(s["id"].get<std::string>());
    return ids;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Sessions, ListedNewestFirstAndCorruptFilesLeftOut) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(report("scan-1", 1000, 2)).has_value());
    ASSERT_TRUE(app::save_session_file(report("scan-2", 3000, 1)).has_value());
    ASSERT_TRUE(app::save_session_file(report("scan-3", std::nullopt, 4)).has_value());
    ASSERT_TRUE(app::save_session_file(report("scan-4", 2000, 0)).has_value());
    write_text(appdata.sessions() / "broken.json", "{\"id\":\"broken\",");
    write_text(appdata.sessions() / "notes.JSON", to_json_compact(report("upper", 9000, 1)));
    write_text(appdata.sessions() / "empty.json", "{}");

    app::AppState state;
    CommandClient client(state);
    const Answer listed = client.call("list_saved_sessions");
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(listed_ids(listed), (std::vector<std::string>{"scan-2", "scan-4", "scan-1", "scan-3"}));
    EXPECT_EQ(listed.value[0].dump(),
              R"({"id":"scan-2","label":"/images/scan-2.img","volume_label":"Data","fs_type":"NTFS","completed_ms":3000,"result_count":1})");

    const Answer broken = client.call("load_session", {{"sessionId", "broken"}});
    ASSERT_FALSE(broken.ok);
    EXPECT_EQ(broken.error().rfind("Data serialization failed: ", 0), 0u) << broken.error();
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    const Answer empty = client.call("load_session", {{"sessionId", "empty"}});
    EXPECT_EQ(empty.error(), "Data serialization failed: missing field `id` at line 1 column 2");
    EXPECT_EQ(client.call("load_session", {{"sessionId", "scan-9"}}).error(), "Session not found: scan-9");
    // "../x" keeps only "x": the file x.json inside the folder.
    write_text(appdata.sessions() / "x.json", to_json_compact(report("from-x", 5, 0)));
    EXPECT_EQ(client.call("load_session", {{"sessionId", "../x"}}).value, "from-x");
    EXPECT_EQ(client.call("save_session", {{"scanId", "scan-9"}}).error(), "Scan is not complete yet: scan-9");
}

// The files are read on several threads: refused threads, and threads that fail
// before they take a file, leave the listing whole, in the same order.
TEST(Sessions, ListingIsWholeHoweverItsThreadsGo) {
    TempAppData appdata;
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(app::save_session_file(report("scan-" + std::to_string(i), 1000 * (12 - i), 1)).has_value());
        expected.push_back("scan-" + std::to_string(i));
    }
    struct Case {
        const char* name;
        TaskSeam seam;
    };
    const Case cases[] = {
        {"every thread refused", TaskSeam{[](size_t) { return true; }, {}}},
        {"every other thread fails", TaskSeam{{}, [](size_t task) { return task % 2 == 0; }}},
        {"every task fails", TaskSeam{{}, [](size_t) { return true; }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTaskSeam seam(c.seam);
        app::AppState state;
        const Answer listed = CommandClient(state).call("list_saved_sessions");
        ASSERT_TRUE(listed.ok) << listed.error();
        EXPECT_EQ(listed_ids(listed), expected);
    }
}

TEST(Sessions, UnreadableEntriesAreLeftOutAndNotFound) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(report("scan-1", 1000, 2)).has_value());
    // A folder with a session's name, and a report whose text is not UTF-8.
    std::filesystem::create_directories(appdata.sessions() / "folder.json");
    std::string not_utf8 = to_json_compact(report("latin", 2000, 1));
    not_utf8.replace(not_utf8.find("Data"), 4, "D\xE4ta");
    write_text(appdata.sessions() / "latin.json", not_utf8);

    app::AppState state;
    CommandClient client(state);
    const Answer listed = client.call("list_saved_sessions");
    ASSERT_TRUE(listed.ok) << listed.error();
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], "scan-1");
    for (const char* id : {"folder", "latin"}) {
        const Answer loaded = client.call("load_session", {{"sessionId", id}});
        EXPECT_EQ(loaded.error(), std::string("Session not found: ") + id);
    }
}

// A FIFO named like a session (no writer: an open that waits would wait for ever),
// and a link to a session elsewhere: neither is read, and the listing still answers.
// Should the calls block, the test writes into the FIFO to let them go and fails.
TEST(Sessions, FifosAndLinksInTheFolderAreLeftOutWithoutWaiting) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(report("scan-1", 1000, 2)).has_value());
    const std::filesystem::path fifo = appdata.sessions() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path elsewhere = appdata.sessions().parent_path() / "scan-2.keep";
    std::filesystem::copy_file(appdata.sessions() / "scan-1.json", elsewhere);
    std::filesystem::create_symlink(elsewhere, appdata.sessions() / "linked.json");

    app::AppState state;
    auto calls = std::async(std::launch::async, [&state] {
        CommandClient client(state);
        std::vector<Answer> answers;
        answers.push_back(client.call("list_saved_sessions"));
        for (const char* id : {"pipe", "linked"}) answers.push_back(client.call("load_session", {{"sessionId", id}}));
        return answers;
    });
    if (calls.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "a session call blocked on the FIFO";
        for (int i = 0; i < 3; ++i) {  // one open for each blocked call
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
    }
    const std::vector<Answer> answers = calls.get();
    ASSERT_TRUE(answers[0].ok) << answers[0].error();
    ASSERT_EQ(answers[0].value.size(), 1u);
    EXPECT_EQ(answers[0].value[0]["id"], "scan-1");
    EXPECT_EQ(answers[1].error(), "Session not found: pipe");
    EXPECT_EQ(answers[2].error(), "Session not found: linked");
}

TEST(Sessions, IdsWithoutKeptCharactersTouchNoFolder) {
    TempAppData appdata;
    app::AppState state;
    CommandClient client(state);
    for (const char* cmd : {"load_session", "delete_session"})
        EXPECT_EQ(client.call(cmd, {{"sessionId", "!!!"}}).error(), "Unable to access the session storage directory");
    EXPECT_FALSE(std::filesystem::exists(appdata.sessions()));
    EXPECT_EQ(app::sanitize_session_id("scan-1 2.x/y\\z_é"), "scan-12xyz_");
}

TEST(Sessions, AFailedSaveKeepsTheSessionSavedBefore) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(report("scan-7", 10, 3)).has_value());
    const auto file = appdata.sessions() / "scan-7.json";
    const auto before = std::filesystem::file_size(file);
    // A file-size limit makes the larger new session fail part-way, as a full disk would.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = before + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = app::save_session_file(report("scan-7", 20, 1000));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(app::fmt_app_error(failed.error()).rfind("File I/O failed: ", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(file), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appdata.sessions()), {}), 1);  // no temporary left
    app::AppState state;
    CommandClient client(state);
    EXPECT_EQ(client.call("list_saved_sessions").value.size(), 1u);
}

TEST(Sessions, DataFolderFollowsTheEnvironment) {
    char pattern[] = "/tmp/vtr-xdg-XXXXXX";
    const std::string xdg = mkdtemp(pattern);
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    auto dir = app::sessions_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, std::filesystem::path(xdg) / "vantrove" / "sessions");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(xdg);
}

// The file a save wrote is offered for reading again exactly while it is that file:
// never one this process did not write, nor one replaced or deleted since.
TEST(Sessions, ASavedFileIsOfferedOnlyWhileItIsTheOneWritten) {
    TempAppData appdata;
    const ScanReport saved = report("scan-5", 50, 40);
    ASSERT_TRUE(app::save_session_file(saved).has_value());
    std::string compact;
    serialize_scan_report_compact(saved, compact);
    auto fd = app::open_saved_session_file("scan-5");
    ASSERT_TRUE(fd.has_value());
    EXPECT_TRUE(read_all_and_close(*fd) == compact);
    EXPECT_FALSE(app::open_saved_session_file("scan-6").has_value());

    // Written by another hand under a name this process never saved.
    write_text(appdata.sessions() / "scan-8.json", to_json_compact(report("scan-8", 80, 2)));
    EXPECT_FALSE(app::open_saved_session_file("scan-8").has_value());

    // Replaced by another file of the very same size and by a longer text in place.
    const auto file = appdata.sessions() / "scan-5.json";
    write_text(appdata.sessions() / "other", std::string(compact.size(), ' '));
    std::filesystem::rename(appdata.sessions() / "other", file);
    EXPECT_FALSE(app::open_saved_session_file("scan-5").has_value());
    ASSERT_TRUE(app::save_session_file(saved).has_value());
    fd = app::open_saved_session_file("scan-5");
    ASSERT_TRUE(fd.has_value());
    close(*fd);
    {
        std::ofstream(file, std::ios::binary | std::ios::app) << " ";
    }
    EXPECT_FALSE(app::open_saved_session_file("scan-5").has_value());

    ASSERT_TRUE(app::save_session_file(saved).has_value());
    ASSERT_TRUE(app::delete_session("scan-5").has_value());
    write_text(file, compact);
    EXPECT_FALSE(app::open_saved_session_file("scan-5").has_value());
}
