// The page's web process ends under the real window (the test kills it by its id, as
// a crash of its renderer would end it): the window loads the page again, the page
// says what happened, answers commands and follows a scan that still runs; a process
// that keeps ending is given up for a fixed message. Every wait is for an event, with
// a generous bound; the crash-loop guard runs on the test's own clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "commands/command_queue.h"
#include "shell/page_restart.h"
#include "shell/script_call_threads.h"
#include "shell/window_suite.h"
#include "support/read_gate.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

// The live WebKitWebProcess processes among this process's descendants (the web
// process runs inside its sandbox's own child processes).
std::vector<pid_t> web_processes() {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::pair<std::string, char>> info;  // pid -> (name, state)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        children.emplace(parent, pid);
        info[pid] = {stat.substr(open + 1, close - open - 1), state};
    }
    std::vector<pid_t> found;
    std::vector<pid_t> walk = {::getpid()};
    while (!walk.empty()) {
        const pid_t at = walk.back();
        walk.pop_back();
        for (auto [it, end] = children.equal_range(at); it != end; ++it) {
            walk.push_back(it->second);
            const auto& [comm, state] = info[it->second];
            if (comm.starts_with("WebKitWebProces") && state != 'Z' && state != 'X') found.push_back(it->second);
        }
    }
    return found;
}

class PageRestartTest : public WindowSuite {
public:
    void SetUp() override {
        WindowSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_status("^Detected \\d+ volumes$|failed"));
    }

    std::string status() { return js("return document.querySelector('#status .status-message')?.textContent ?? '';"); }

    // Kills the page's web process (there is one once the page has loaded) and waits
    // for the window to have loaded the page again.
    void kill_page_process() {
        std::vector<pid_t> pids;
        EXPECT_TRUE(pump_until([&] { return !(pids = web_processes()).empty(); })) << "no web process found";
        const int loads_before = loads_finished;
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        EXPECT_TRUE(pump_until([&] { return loads_finished > loads_before; })) << "the page was not loaded again";
    }
};

const std::string NOTICE_TEXT = "document.querySelector('#page-notice .page-notice-text')?.textContent ?? ''";

}  // namespace

TEST(ReloadGuard, AllowsAFewReloadsInASpanAndMoreOnceItHasPassed) {
    using namespace std::chrono_literals;
    std::chrono::steady_clock::time_point now{};
    shell::ReloadGuard guard([&] { return now; });
    for (size_t i = 0; i < shell::ReloadGuard::MAX_RELOADS; ++i) {
        EXPECT_TRUE(guard.allow_reload()) << i;
        now += 1s;
    }
    EXPECT_FALSE(guard.allow_reload()) << "a process that keeps ending is reloaded forever";
    EXPECT_FALSE(guard.allow_reload());
    // Once the first reload lies a whole span back, one more is allowed, and only one.
    now = std::chrono::steady_clock::time_point{} + shell::ReloadGuard::SPAN;
    EXPECT_TRUE(guard.allow_reload());
    EXPECT_FALSE(guard.allow_reload());
    now += shell::ReloadGuard::SPAN;
    EXPECT_TRUE(guard.allow_reload());
}

// A call of the page is waiting on the command thread when the page's process dies:
// the page is loaded again and says so, answers commands, and the dead page's reply
// is answered into nothing and let go on the window's thread.
TEST_F(PageRestartTest, AKilledPageIsLoadedAgainSaysSoAndAnswers) {
    EXPECT_EQ(js("return document.getElementById('page-notice') === null;"), "true");

    WorkerHold hold(*queue);
    ASSERT_TRUE(hold.held());
    start_page_script(window.view, "window.__VANTROVE_SHELL__.invoke('list_recovery_volumes', {});");
    // Answered at once, made after the call above: the bridge has taken that one.
    ASSERT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('dialog_confirm', []).catch((e) => e);"),
              "\"invalid payload for command dialog_confirm: `args` must be a JSON object\"");

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    EXPECT_EQ(js("return " + NOTICE_TEXT + ";"), "\"" + std::string(shell::PAGE_RELOADED_NOTICE) + "\"");
    EXPECT_EQ(window.watch->reloads(), 1u);
    EXPECT_FALSE(window.watch->given_up());

    // The new page's own calls wait behind the held command like any other; once it
    // runs, they and the dead page's call are answered.
    hold.release();
    ASSERT_TRUE(wait_status("^Detected \\d+ volumes$")) << status();
    EXPECT_EQ(js("return Array.isArray(await window.__VANTROVE_SHELL__.invoke('list_recovery_volumes', {}));"), "true");
    EXPECT_TRUE(wait_until("document.body.classList.contains('home-view') && !document.body.classList.contains('scanning')"));
    // The notice is given once per reload.
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.restarted();"), "null");
    EXPECT_TRUE(pump_until([] { const auto c = script_calls(); return c.reply_unrefs == c.reply_refs; }))
        << "a reply was never let go";
    // The notice closes.
    js("document.querySelector('#page-notice .page-notice-close').click(); return 0;");
    EXPECT_EQ(js("return document.getElementById('page-notice') === null;"), "true");
}

// A scan of an image is held at a read of its source while the page dies: the page
// loaded again follows that scan (progress, the image selected in the list) and, once
// the scan goes on, shows its end and its results.
TEST_F(PageRestartTest, AScanRunningWhenThePageDiesShowsAfterTheReload) {
    const fs::path image = fs::path(VTR_FIXTURE_DIR) / "ntfs-basic.img";
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not built (scripts/fixtures/build-all, as root)";
    // Only the scan's reads are held: the probe passes.
    ReadGate gate(image.string(), [this] {
        std::lock_guard lock(state.jobs->mutex);
        return !state.jobs->running.empty();
    });
    js("document.getElementById('open-image').click(); return 0;");
    ASSERT_TRUE(answer_file_chooser(window.window, image.string()));
    ASSERT_TRUE(wait_status("^Found \\d+ volumes in the image")) << status();
    js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
    ASSERT_TRUE(pump_until([&] { return gate.wait_until_holding(std::chrono::seconds(0)); }));
    ASSERT_TRUE(wait_until("document.body.classList.contains('scanning')"));

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    // The scan is followed again: the results view, the running controls, its
    // progress on the status line, its source selected in the list.
    ASSERT_TRUE(wait_until("document.body.classList.contains('scanning') && !document.body.classList.contains('home-view')"))
        << status();
    ASSERT_TRUE(wait_status(", found \\d+ candidates$")) << status();
    EXPECT_EQ(js("return document.querySelector('#start-scan').disabled;"), "true");
    EXPECT_EQ(js("return document.querySelector('#stop-scan').disabled;"), "false");
    EXPECT_EQ(js("return document.querySelector('#volume-list .volume-item.selected')?.textContent.includes('ntfs-basic.img') ?? false;"),
              "true");

    gate.release();
    ASSERT_TRUE(wait_status("^Scan complete: found [1-9]\\d* deleted candidates")) << status();
    // Its candidates are listed: the folder tree counts them.
    EXPECT_TRUE(wait_until("[...document.querySelectorAll('#category-nav .category-count')].some((c) => Number(c.textContent) > 0)"));
    EXPECT_EQ(js("return document.body.classList.contains('scanning');"), "false");
}

// A process that ends again at once is not reloaded forever: after the allowed
// reloads within the span (the test's clock stands still), the window shows a fixed
// message in place of the page.
TEST_F(PageRestartTest, APageThatKeepsDyingIsGivenUpForAFixedMessage) {
    window.watch->set_clock([] { return std::chrono::steady_clock::time_point{}; });
    for (size_t i = 0; i < shell::ReloadGuard::MAX_RELOADS; ++i) {
        kill_page_process();
        ASSERT_EQ(window.watch->reloads(), i + 1);
        ASSERT_FALSE(window.watch->given_up());
    }
    std::vector<pid_t> pids;
    ASSERT_TRUE(pump_until([&] { return !(pids = web_processes()).empty(); }));
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return window.watch->given_up(); }));
    EXPECT_EQ(window.watch->reloads(), shell::ReloadGuard::MAX_RELOADS);
    GtkWidget* stack = gtk_widget_get_parent(GTK_WIDGET(window.view));
    ASSERT_TRUE(GTK_IS_STACK(stack));
    GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(stack));
    ASSERT_TRUE(GTK_IS_LABEL(shown));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(shown)), shell::PAGE_GIVEN_UP_MESSAGE);
    EXPECT_TRUE(gtk_widget_get_mapped(shown));
    // The window keeps its minimum size with the message shown.
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(GTK_WIDGET(window.window), &minimum, nullptr);
    EXPECT_GE(minimum.width, shell::WINDOW_MIN_WIDTH);
    EXPECT_GE(minimum.height, shell::WINDOW_MIN_HEIGHT);
}

// What the user had open comes back after the page's process dies: the window holds
// the page's sources, the scan and view it showed, the recoveries and their outcomes,
// and the answer of a dialog the page left open.
namespace {

class PageComesBackTest : public PageRestartTest {
public:
    void SetUp() override {
        PageRestartTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* name : {"ntfs-basic.img", "fat16.img"})
            if (!fs::exists(fs::path(VTR_FIXTURE_DIR) / name))
                GTEST_SKIP() << name << " is not built (scripts/fixtures/build-all, as root)";
        char pattern[] = "/tmp/vtr-page-back-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
        PageRestartTest::TearDown();
    }

    static fs::path image(const char* name) { return fs::path(VTR_FIXTURE_DIR) / name; }

    void open_image(const fs::path& path) {
        if (js("return document.body.classList.contains('home-view');") != "true")
            js("document.getElementById('back-to-home').click(); return 0;");
        js("document.getElementById('open-image').click(); return 0;");
        ASSERT_TRUE(answer_file_chooser(window.window, path.string()));
        ASSERT_TRUE(wait_status("^Found \\d+ volumes in the image")) << status();
    }

    // A quick scan of the selected tile (the image opened last), to its end.
    void quick_scan_selected() {
        js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
        ASSERT_TRUE(wait_status("^Scan complete: found [1-9]\\d* deleted candidates")) << status();
        ASSERT_TRUE(wait_until(ROWS_DRAWN));
    }

    // Ticks the first `n` file rows that can be recovered (the type view lists files);
    // their names.
    std::string tick_rows(int n) {
        js("document.getElementById('group-by-type').click(); return 0;");
        if (!wait_until("document.querySelector('#results-body tr.file-row input[type=checkbox]:not(:disabled)')"))
            return "[]";
        return js("const boxes = [...document.querySelectorAll('#results-body tr.file-row input[type=checkbox]:not(:disabled)')]"
                  ".slice(0, " + std::to_string(n) + ");"
                  "for (const b of boxes) b.click();"
                  "return boxes.map((b) => b.closest('tr').querySelector('.file-name').textContent);");
    }

    // What a user sees of where they were: the sources brought in (the images; the
    // system's own volumes are listed anew, and other tests of a parallel run may
    // mount one meanwhile) and the one selected, the view, the filters, the ticked
    // rows, the rows listed.
    nlohmann::json where() {
        return nlohmann::json::parse(js(
            "const q = (s) => [...document.querySelectorAll(s)];"
            "const SOURCES = " + std::string(SOURCES) + ";"
            "return ({"
            " sources: q(SOURCES).map((b) => b.dataset.volumeId),"
            " selected: document.querySelector('#volume-list .volume-item.selected')?.dataset.volumeId ?? null,"
            " home: document.body.classList.contains('home-view'),"
            " recoveredTab: document.getElementById('recovered-tab').classList.contains('active'),"
            " byType: document.getElementById('group-by-type').classList.contains('active'),"
            " sortBy: document.getElementById('sort-by').value,"
            " query: document.getElementById('query').value,"
            " count: document.getElementById('result-count').textContent,"
            " ticked: q('#results-body tr.file-row input[type=checkbox]:checked').map((b) => b.closest('tr').dataset.fileId),"
            " rows: q('#results-body tr.file-row').map((r) => r.dataset.fileId)});"), nullptr, false);
    }

    // Waits until the window holds a page state for which `holds` is true: what the
    // page holds is sent after the change, so a kill right after the change could
    // come first.
    bool wait_held(const std::function<bool(const nlohmann::ordered_json&)>& holds) {
        return pump_until([&] { return window.bridge->held_page().is_object() && holds(window.bridge->held_page()); });
    }

    size_t files_in(const fs::path& dir) {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) ++n;
        return n;
    }

    // The images and partitions in the sidebar, as a selector.
    static constexpr const char* SOURCES =
        "'#volume-list .volume-item.image, #volume-list .volume-item.lost'";
    static constexpr const char* ROWS_DRAWN = "!document.getElementById('results-body').hasAttribute('aria-busy')";
    fs::path work;
};

}  // namespace

// Idle with results shown: the same sources are listed (both images), the same scan
// shows the same rows under the same view, filters and ticks, with its status.
TEST_F(PageComesBackTest, IdleWithResultsComesBackWhereTheUserWas) {
    open_image(image("fat16.img"));
    open_image(image("ntfs-basic.img"));
    // Sorted before the scan, so that the type view's rows, which the ticking waits
    // for, come in that order and no later listing redraws them.
    js("const s = document.getElementById('sort-by'); s.value = 'size'; s.dispatchEvent(new Event('change')); return 0;");
    quick_scan_selected();
    ASSERT_NE(tick_rows(2), "[]");
    ASSERT_TRUE(wait_held([](const auto& held) {
        return held["selection"].size() == 2 && held["sortBy"] == "size" && held["resultViewMode"] == "type";
    }));
    const nlohmann::json before = where();
    const std::string status_before = status();
    ASSERT_EQ(before["ticked"].size(), 2u) << before;
    ASSERT_EQ(before["sources"].size(), 2u) << before;

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    ASSERT_TRUE(wait_until("!document.body.classList.contains('home-view') && "
                           "document.querySelectorAll('#results-body tr.file-row').length > 0"))
        << where();
    ASSERT_TRUE(wait_until(ROWS_DRAWN));
    EXPECT_EQ(where(), before);
    EXPECT_EQ(status(), status_before);
}

// During a scan: the scan is followed again and both images are listed again, not only
// the one the scan reads; the scan then ends as it would have.
TEST_F(PageComesBackTest, DuringAScanTheSourcesAndTheScanComeBack) {
    open_image(image("fat16.img"));
    open_image(image("ntfs-basic.img"));
    ReadGate gate(image("ntfs-basic.img").string(), [this] {
        std::lock_guard lock(state.jobs->mutex);
        return !state.jobs->running.empty();
    });
    js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
    ASSERT_TRUE(pump_until([&] { return gate.wait_until_holding(std::chrono::seconds(0)); }));
    ASSERT_TRUE(wait_until("document.body.classList.contains('scanning')"));
    const std::string listed = std::string("return [...document.querySelectorAll(") + SOURCES + ")].map((b) => b.dataset.volumeId);";
    const std::string sources_before = js(listed);
    ASSERT_NE(sources_before.find("fat16.img"), std::string::npos) << sources_before;
    ASSERT_TRUE(wait_held([](const auto& held) { return held["volumes"].size() == 2 && held["scanning"] == true; }));

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    ASSERT_TRUE(wait_until("document.body.classList.contains('scanning')")) << status();
    ASSERT_TRUE(wait_status(", found \\d+ candidates$")) << status();
    EXPECT_EQ(js(listed), sources_before);
    gate.release();
    ASSERT_TRUE(wait_status("^Scan complete: found [1-9]\\d* deleted candidates")) << status();
}

// During a recovery: the recovery runs to its end in the back end while the page is
// gone (it waits on the command thread behind a held call); the page loaded anew says
// it finished, lists the recovered files, and the files are on disk.
TEST_F(PageComesBackTest, DuringARecoveryItsOutcomeIsShownAfterTheReload) {
    open_image(image("ntfs-basic.img"));
    quick_scan_selected();
    ASSERT_NE(tick_rows(3), "[]");
    const fs::path out = work / "during";
    fs::create_directories(out);
    WorkerHold hold(*queue);
    ASSERT_TRUE(hold.held());
    js("document.getElementById('recover').click(); return 0;");
    ASSERT_TRUE(answer_file_chooser(window.window, out.string()));
    ASSERT_TRUE(wait_status("^Recovering 3 files$")) << status();
    ASSERT_TRUE(wait_held([](const auto& held) { return held["pendingRecovery"].value("running", false); }));

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    // While the recovery goes on, the page says so.
    ASSERT_TRUE(wait_until("document.querySelectorAll('#recovery-log .log-row.pending').length === 3")) << status();
    hold.release();
    ASSERT_TRUE(wait_status("^Recovered 3 files$")) << status();
    ASSERT_TRUE(wait_until("document.querySelectorAll('#results-body tr.recovered-row').length === 3"));
    EXPECT_EQ(js("return document.getElementById('recovered-tab').classList.contains('active');"), "true");
    EXPECT_EQ(js("return document.querySelectorAll('#recovery-log .log-row.pending').length;"), "0");
    EXPECT_EQ(files_in(out), 3u);
    // The recovered files stay listed through a later reload, from the back end's record.
    kill_page_process();
    ASSERT_TRUE(wait_until("document.querySelectorAll('#results-body tr.recovered-row').length === 3"));
}

// With the folder chooser open: the page dies, the chooser stays; the folder picked
// afterwards goes to the page loaded since, which recovers into it.
TEST_F(PageComesBackTest, AFolderPickedAfterThePageDiedIsUsedByTheNewPage) {
    open_image(image("ntfs-basic.img"));
    quick_scan_selected();
    ASSERT_NE(tick_rows(2), "[]");
    const fs::path out = work / "chosen";
    fs::create_directories(out);
    js("document.getElementById('recover').click(); return 0;");
    ASSERT_TRUE(wait_status("^Select a recovery destination folder")) << status();
    ASSERT_TRUE(pump_until([&] { return open_dialogs(GTK_WIDGET(window.window)).size() == 1; }));
    ASSERT_TRUE(wait_held([](const auto& held) { return held["pendingRecovery"].is_object(); }));

    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    ASSERT_TRUE(wait_until("document.querySelectorAll('#recovery-log .log-row.pending').length === 2")) << status();
    ASSERT_TRUE(answer_file_chooser(window.window, out.string()));
    ASSERT_TRUE(wait_status("^Recovered 2 files$")) << status();
    ASSERT_TRUE(wait_until("document.querySelectorAll('#results-body tr.recovered-row').length === 2"));
    EXPECT_EQ(files_in(out), 2u);
}

// Any other dialog answered after its page was gone is announced as dropped.
TEST_F(PageComesBackTest, AnotherDialogAnsweredAfterThePageDiedIsAnnouncedAsDropped) {
    js("document.getElementById('open-image').click(); return 0;");
    ASSERT_TRUE(pump_until([&] { return open_dialogs(GTK_WIDGET(window.window)).size() == 1; }));
    kill_page_process();
    ASSERT_TRUE(wait_until(NOTICE_TEXT + " !== ''"));
    ASSERT_TRUE(answer_file_chooser(window.window, image("ntfs-basic.img").string()));
    ASSERT_TRUE(wait_status("^The answer to \"Select a disk image file\" came after the page was reloaded and was dropped"))
        << status();
}
