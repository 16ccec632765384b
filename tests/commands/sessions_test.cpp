#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <set>

#include "commands/command_client.h"
#include "parallel/tasks.h"
#include "records/json.h"
#include "sessions/session_store.h"
#include "sessions/session_summary.h"
#include "sessions/session_temp_files.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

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

// Names and notes that hold every character a count of the candidates must not be
// misled by.
ScanReport odd_report(std::string id, std::optional<int64_t> completed_ms, size_t results) {
    ScanReport r = report(std::move(id), completed_ms, results);
    const char* const names[] = {"a],[b.txt", "q\"}{\".doc", "back\\\\slash\\\".bin", "comma,].jpg"};
    for (size_t i = 0; i < results; ++i) {
        RecoverableFile& f = r.results[i];
        f.name = names[i % 4];
        f.path = "\\" + f.name;
        f.notes = {"[note", "]", "{"};
        f.data_runs = {DataRun{0, 2, 1, 4096, 4096}};
    }
    return r;
}

// A session file without the count ahead of the candidates.
std::string old_text(const ScanReport& r) { return to_json_compact(r); }

std::string new_text(const ScanReport& r) {
    std::string text;
    serialize_session_text(r, text);
    return text;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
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
    EXPECT_EQ(empty.error(), "Data serialization failed: the session file " + (appdata.sessions() / "empty.json").string() +
                                 " cannot be read as a scan report: missing field `id` at line 1 column 2");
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

// A file that the listing shows loads; one it leaves out names, when loaded, the file
// and what is wrong with it. Invalid UTF-8 inside a text reads as U+FFFD in both, as
// the writer itself writes it; a control character a text holds unescaped, or a
// folder in a file's place, is refused by both. The one damage a listing does not see
// lies inside the candidates of a file that holds their count: it reads none of them,
// and the load names the file and the place.
TEST(Sessions, AListedFileLoadsAndAnUnlistedOneSaysWhy) {
    TempAppData appdata;
    const fs::path dir = app::sessions_dir().value();
    ScanReport warned = report("scan-5", 5000, 2);
    warned.warnings = {"first", "bad name \xFF\xFE: skipped"};
    const std::string saved = new_text(warned);
    const std::string before = old_text(warned);
    // The last warning's text, as it stands in a file, made to hold `bytes` instead.
    auto last_warning_holding = [](std::string text, std::string_view bytes) {
        const size_t at = text.rfind("bad name ");
        return text.replace(at, 4, "bad " + std::string(bytes) + " ");
    };
    auto in_first_name = [](std::string text, std::string_view bytes) {
        return text.replace(text.find("\"f0\""), 4, "\"f" + std::string(bytes) + "0\"");
    };
    std::string latin_head = saved;
    latin_head.replace(latin_head.find("Data"), 4, "D\xE4ta");
    const std::string nul(1, '\0');
    const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
    ScanReport nul_warned = warned;
    nul_warned.warnings.back() = "bad " + nul + " name";
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;              // the reader's complaint; empty: listed and loaded
        std::string listed_warning = {};  // the last warning after a load, when it loads
    };
    const std::vector<Case> cases = {
        {"saved with invalid UTF-8 in its last warning", saved, "", "bad name \xEF\xBF\xBD\xEF\xBF\xBD: skipped"},
        {"saved with a NUL in its last warning", new_text(nul_warned), "", "bad " + nul + " name"},
        {"invalid UTF-8 in the last warning", last_warning_holding(saved, "\xC3\x28\xFF"), "",
         "bad \xEF\xBF\xBD(\xEF\xBF\xBD name \xEF\xBF\xBD\xEF\xBF\xBD: skipped"},
        {"invalid UTF-8 in the last warning, no count", last_warning_holding(before, "\xE4"), "",
         "bad \xEF\xBF\xBD name \xEF\xBF\xBD\xEF\xBF\xBD: skipped"},
        {"invalid UTF-8 ahead of the candidates", latin_head, "", "bad name \xEF\xBF\xBD\xEF\xBF\xBD: skipped"},
        {"an escaped NUL in the last warning", last_warning_holding(saved, "\\u0000"), "",
         "bad " + nul + " name \xEF\xBF\xBD\xEF\xBF\xBD: skipped"},
        {"a NUL in the last warning", last_warning_holding(saved, nul), control},
        {"a NUL in the last warning, no count", last_warning_holding(before, nul), control},
        {"a tab in the volume's label", [&] {
             std::string t = saved;
             return t.replace(t.find("Data"), 4, "Da\tta");
         }(), control},
        {"a NUL inside a candidate, no count", in_first_name(before, nul), control},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "scan-5.json", c.text);
        app::AppState state;  // a fresh one: a load of the file before is never reused
        CommandClient client(state);
        const Answer listed = client.call("list_saved_sessions");
        ASSERT_TRUE(listed.ok) << listed.error();
        const Answer loaded = client.call("load_session", {{"sessionId", "scan-5"}});
        if (c.refusal.empty()) {
            EXPECT_EQ(listed_ids(listed), (std::vector<std::string>{"scan-5"}));
            ASSERT_TRUE(loaded.ok) << loaded.error();
            EXPECT_EQ(loaded.value, "scan-5");
            const auto held = app::find_report(state, "scan-5");
            ASSERT_TRUE(held);
            EXPECT_EQ(held->warnings.back(), c.listed_warning);
            continue;
        }
        EXPECT_EQ(listed_ids(listed), std::vector<std::string>{});
        ASSERT_FALSE(loaded.ok);
        // The reader's own words, with the place of the byte it refused.
        const size_t at = c.text.find_first_of(std::string("\t") + nul, c.text.find('{'));
        EXPECT_EQ(loaded.error(), "Data serialization failed: the session file " + (dir / "scan-5.json").string() +
                                      " cannot be read as a scan report: " + c.refusal + " at line 1 column " +
                                      std::to_string(at + 1));
    }

    // Inside the candidates of a file with their count: listed from its head and end,
    // and the load says what is wrong where.
    app::AppState state;
    CommandClient client(state);
    const std::string damaged = in_first_name(saved, nul);
    write_text(dir / "scan-5.json", damaged);
    EXPECT_EQ(listed_ids(client.call("list_saved_sessions")), (std::vector<std::string>{"scan-5"}));
    EXPECT_EQ(client.call("load_session", {{"sessionId", "scan-5"}}).error(),
              "Data serialization failed: the session file " + (dir / "scan-5.json").string() +
                  " cannot be read as a scan report: " + control + " at line 1 column " +
                  std::to_string(damaged.find(nul) + 1));

    // A folder where a file should be, and no file at all.
    fs::remove(dir / "scan-5.json");
    fs::create_directories(dir / "folder.json");
    EXPECT_EQ(listed_ids(client.call("list_saved_sessions")), std::vector<std::string>{});
    EXPECT_EQ(client.call("load_session", {{"sessionId", "folder"}}).error(),
              "File I/O failed: the session file " + (dir / "folder.json").string() + " is not a regular file");
    EXPECT_EQ(client.call("load_session", {{"sessionId", "scan-5"}}).error(), "Session not found: scan-5");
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
    EXPECT_EQ(answers[1].error(),
              "File I/O failed: the session file " + fifo.string() + " is not a regular file");
    EXPECT_EQ(answers[2].error(), "File I/O failed: the session file " + (appdata.sessions() / "linked.json").string() +
                                      " is a symbolic link, which a load does not follow");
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
    serialize_session_text(saved, compact);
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

// The listing summarises each file from its head: the report's fields ahead of the
// candidates and the count written there. Files without the count have their candidates counted without being kept, within a budget the whole listing
// shares. Temporary files that killed saves left behind are removed when the folder
// is next listed or written to.
TEST(SessionListing, EachFileIsSummarisedFromWhatItHolds) {
    TempAppData appdata;
    const fs::path dir = app::sessions_dir().value();
    const ScanReport three = odd_report("scan-3", 3000, 3);
    const std::string saved = new_text(three);
    const std::string before = old_text(three);
    const size_t list_at = saved.find("\"results\":[") + 11;
    std::string latin = old_text(odd_report("scan-9", 9, 1));
    latin.replace(latin.find("Data"), 4, "D\xE4ta");
    // Pretty text, keys in another order, an unknown key, the warnings ahead of the list.
    const std::string by_hand = "{\n  \"warnings\": [\"w\"],\n  \"id\": \"scan-7\",\n  \"written_by\": {\"a\": [1, {}]},\n"
                                "  \"volume\": " + to_json_compact(three.volume) + ",\n  \"options\": " +
                                to_json_compact(three.options) +
                                ",\n  \"started_ms\": 1,\n  \"results\": [ {\"x\": \"]\"} , [1, [2]], \"s\" ]\n}";
    struct Case {
        const char* name;
        std::string text;
        std::optional<uint64_t> count;  // nothing: left out
    };
    const Case cases[] = {
        {"saved with its count", saved, 3},
        {"count ahead and an end that closes the report: the candidates are not read",
         saved.substr(0, list_at) + "{\"unread" + saved.substr(saved.rfind("],\"warnings\"")), 3},
        {"saved before the count: counted", before, 3},
        {"saved before the count, no candidates", old_text(odd_report("scan-3", 3000, 0)), 0},
        {"by hand", by_hand, 3},
        {"no count and cut inside the candidates", before.substr(0, before.size() - 40), std::nullopt},
        {"no count and a list ending in a comma", before.substr(0, before.rfind("],\"warnings\"")) + ",]}",
         std::nullopt},
        {"no candidates at all", R"({"id":"scan-3","volume":{}})", std::nullopt},
        {"a head the report's reader refuses", R"({"id":"scan-3","result_count":1,"results":[{}]})", std::nullopt},
        {"not UTF-8 ahead of the candidates", latin, 1},
        {"a head longer than any report's", "{\"id\":\"" + std::string(app::SESSION_HEAD_BYTES, 'a') + "\"," +
                                                 saved.substr(1), std::nullopt},
        {"junk", std::string(100000, '{'), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "s.json", c.text);
        app::SummaryBudget budget{1ULL << 30};
        const auto summary = app::read_session_summary(dir / "s.json", budget);
        ASSERT_EQ(summary.has_value(), c.count.has_value());
        if (!summary) continue;
        EXPECT_EQ(summary->result_count, *c.count);
    }

    write_text(dir / "s.json", before);
    app::SummaryBudget budget{1ULL << 30};
    const auto summary = app::read_session_summary(dir / "s.json", budget);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, (SessionSummary{"scan-3", "/images/scan-3.img", "Data", "NTFS", 3000, 3}));
}

// A save cut short (a full disk, a copy that stopped) still holds the count of every
// candidate in its head, but a load refuses it: the listing leaves it out, seeing from
// the file's last bytes that they do not close the report. Notes and warnings that
// hold the very text of a report's end do not pass for one.
TEST(SessionListing, ASaveCutShortIsLeftOut) {
    TempAppData appdata;
    const fs::path dir = app::sessions_dir().value();
    ScanReport three = odd_report("scan-3", 3000, 3);
    const std::string lookalike = "],\"warnings\":[\"w\"]}";
    three.results.back().notes = {lookalike};
    three.warnings = {"first \\\" [", lookalike, "\\"};
    const std::string saved = new_text(three);
    const std::string before = old_text(three);
    const size_t list_end = saved.rfind("],\"warnings\"") + 1;
    const std::string lookalike_in_text = "],\\\"warnings\\\":[\\\"w\\\"]}";
    ASSERT_NE(saved.find(lookalike_in_text), std::string::npos);
    const size_t note_end = saved.find(lookalike_in_text) + lookalike_in_text.size();
    ScanReport long_warnings = three;
    long_warnings.warnings.assign(400, std::string(100, 'w'));  // 40 KB, more than the first tail read
    const std::string long_saved = new_text(long_warnings);
    struct Case {
        const char* name;
        std::string text;
        bool listed;
    };
    const Case cases[] = {
        {"whole", saved, true},
        {"whole, a line feed after it", saved + "\n", true},
        {"whole, warnings longer than the first tail read", long_saved, true},
        {"cut inside a candidate", saved.substr(0, saved.find("mft-1") + 3), false},
        {"cut inside a note that reads like a report's end", saved.substr(0, note_end), false},
        {"cut right after a candidate", saved.substr(0, list_end - 1), false},
        {"cut right after the candidates", saved.substr(0, list_end), false},
        {"cut inside the warnings", saved.substr(0, saved.size() - 6), false},
        {"cut inside long warnings", long_saved.substr(0, long_saved.size() - 2), false},
        {"cut before the last brace", saved.substr(0, saved.size() - 1), false},
        {"no count, cut inside the warnings", before.substr(0, before.size() - 6), false},
        {"no count, cut after the warnings", before.substr(0, before.size() - 1), false},
        {"no count, something after the report", before + "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "s.json", c.text);
        app::SummaryBudget budget{1ULL << 30};
        const auto summary = app::read_session_summary(dir / "s.json", budget);
        EXPECT_EQ(summary.has_value(), c.listed);
        EXPECT_EQ(parse_scan_report(c.text).has_value(), c.listed);  // what a load would find
        if (summary) {
            EXPECT_EQ(summary->result_count, 3u);
        }
    }

    // Reading further back for long warnings is charged to the listing's budget.
    write_text(dir / "s.json", long_saved);
    app::SummaryBudget short_budget{1000};
    EXPECT_FALSE(app::read_session_summary(dir / "s.json", short_budget));
    app::SummaryBudget budget{1ULL << 30};
    ASSERT_TRUE(app::read_session_summary(dir / "s.json", budget));
    EXPECT_LE((1ULL << 30) - budget.counting_bytes_left, long_saved.size());

    // Through the command: of a whole session and its copy cut in half, only the
    // whole one is listed, once, with all its candidates.
    fs::remove(dir / "s.json");
    write_text(dir / "scan-3.json", saved);
    write_text(dir / "cut.json", saved.substr(0, saved.size() / 2));
    app::AppState state;
    CommandClient client(state);
    const Answer listed = client.call("list_saved_sessions");
    ASSERT_TRUE(listed.ok) << listed.error();
    ASSERT_EQ(listed_ids(listed), (std::vector<std::string>{"scan-3"}));
    EXPECT_EQ(listed.value[0]["result_count"], 3);
}

// Counting reads what follows a file's head and is charged for it before it starts: a
// file whose rest does not fit what the listing has left is left out unread, and a
// file with its count costs nothing.
TEST(SessionListing, CountingStaysWithinTheListingsBudget) {
    TempAppData appdata;
    const fs::path dir = app::sessions_dir().value();
    const ScanReport many = odd_report("scan-4", 4000, 2000);
    write_text(dir / "old.json", old_text(many));
    write_text(dir / "new.json", new_text(many));
    const uint64_t rest = fs::file_size(dir / "old.json") - app::SESSION_HEAD_BYTES;
    ASSERT_GT(fs::file_size(dir / "old.json"), app::SESSION_HEAD_BYTES);

    app::SummaryBudget short_budget{rest - 1};
    EXPECT_FALSE(app::read_session_summary(dir / "old.json", short_budget));
    EXPECT_EQ(short_budget.counting_bytes_left, rest - 1);
    const auto listed = app::read_session_summary(dir / "new.json", short_budget);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->result_count, 2000u);
    EXPECT_EQ(short_budget.counting_bytes_left, rest - 1);

    app::SummaryBudget budget{rest + 5};
    const auto counted = app::read_session_summary(dir / "old.json", budget);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->result_count, 2000u);
    EXPECT_EQ(budget.counting_bytes_left, 5u);
}

// Through the command: sessions of both forms are listed, and a session whose
// candidates follow in a quarter GiB the listing never reads (a sparse file) is listed
// from its head, which a listing that reads files whole would leave out.
TEST(SessionListing, TheCommandListsFromHeads) {
    TempAppData appdata;
    ASSERT_TRUE(app::save_session_file(odd_report("scan-1", 1000, 5)).has_value());
    const fs::path dir = appdata.sessions();
    write_text(dir / "scan-2.json", old_text(odd_report("scan-2", 2000, 4)));
    std::string saved = new_text(odd_report("scan-3", 3000, 0));
    saved.replace(saved.find("\"result_count\":0"), 16, "\"result_count\":1000000");
    write_text(dir / "scan-3.json", saved.substr(0, saved.find("\"results\":[") + 11));
    fs::resize_file(dir / "scan-3.json", 256ULL << 20);
    std::ofstream(dir / "scan-3.json", std::ios::binary | std::ios::app) << saved.substr(saved.rfind("],\"warnings\""));

    app::AppState state;
    const Answer listed = CommandClient(state).call("list_saved_sessions");
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(listed_ids(listed), (std::vector<std::string>{"scan-3", "scan-2", "scan-1"}));
    EXPECT_EQ(listed.value[0]["result_count"], 1000000);
    EXPECT_EQ(listed.value[1]["result_count"], 4);
    EXPECT_EQ(listed.value[2]["result_count"], 5);
}

TEST(SessionTemps, TheWriterOfATemporaryName) {
    struct Case {
        const char* name;
        std::optional<pid_t> writer;
    };
    const Case cases[] = {
        {"scan-1.json.4711-0.tmp", 4711},
        {"scan-1.json.4711-12.tmp", 4711},
        {".json.9-9.tmp", 9},
        {"scan-1.json.4711.tmp", std::nullopt},
        {"scan-1.json.-3.tmp", std::nullopt},
        {"scan-1.json.4711-.tmp", std::nullopt},
        {"scan-1.json.0-1.tmp", std::nullopt},
        {"scan-1.json.a1-1.tmp", std::nullopt},
        {"scan-1.txt.4711-0.tmp", std::nullopt},
        {"scan-1.json.4711-0.tmp.keep", std::nullopt},
        {"scan-1.json", std::nullopt},
        {"notes.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::session_temp_writer(c.name), c.writer) << c.name;
}

// Which process runs is the seam's answer, never the machine's: 990001 is gone,
// 990002 runs. Files named after this process are leftovers unless a save of it
// writes them; a running writer's file is one once it has gone unwritten for long.
TEST(SessionTemps, LeftoversOfGoneWritersAreRemovedWhenTheFolderIsListedOrWritten) {
    const app::ScopedProcessAliveCheck alive([](pid_t pid) { return pid == 990002; });
    const std::string me = std::to_string(::getpid());
    for (const char* trigger : {"list", "save"}) {
        SCOPED_TRACE(trigger);
        TempAppData appdata;
        const fs::path dir = app::sessions_dir().value();
        const std::set<std::string> kept = {
            "scan-2.json.990002-3.tmp",  // its writer runs and wrote it just now
            "scan-5.json.990001.tmp",     "notes.tmp", "scan-6.json.abc-1.tmp", "scan-7.json.990001-1.tmp.keep",
            "scan-8.json.990001-2.tmp",   // a folder
        };
        const std::set<std::string> removed = {"scan-1.json.990001-0.tmp", "scan-3.json.990002-4.tmp",
                                               "scan-4.json." + me + "-999999.tmp"};
        for (const auto& name : kept)
            if (name != "scan-8.json.990001-2.tmp") write_text(dir / name, "{");
        fs::create_directory(dir / "scan-8.json.990001-2.tmp");
        for (const auto& name : removed) write_text(dir / name, "{\"id\":");
        const timespec two_hours_ago{::time(nullptr) - 7200, 0};
        const timespec times[2] = {two_hours_ago, two_hours_ago};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "scan-3.json.990002-4.tmp").c_str(), times, 0), 0);

        app::AppState state;
        CommandClient client(state);
        if (std::string(trigger) == "list") {
            ASSERT_TRUE(client.call("list_saved_sessions").ok);
        } else {
            ASSERT_TRUE(app::save_session_file(odd_report("scan-9", 9, 1)).has_value());
        }
        std::set<std::string> expected = kept;
        if (std::string(trigger) == "save") expected.insert("scan-9.json");
        EXPECT_EQ(names_in(dir), expected);
    }
}

TEST(SessionTemps, ASaveInProgressKeepsItsFile) {
    const app::ScopedProcessAliveCheck alive([](pid_t) { return false; });
    TempAppData appdata;
    const fs::path dir = app::sessions_dir().value();
    fs::path path;
    {
        const app::SessionTempFile temp(dir / "scan-1.json");
        path = temp.path();
        EXPECT_EQ(app::session_temp_writer(path.filename().string()), ::getpid());
        write_text(path, "{\"id\":");
        app::remove_stale_session_temps(dir);
        EXPECT_TRUE(fs::exists(path));
    }
    app::remove_stale_session_temps(dir);
    EXPECT_FALSE(fs::exists(path));
}
