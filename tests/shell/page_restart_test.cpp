// The page's web process ends under the real window (the test kills it by its id, as
// a crash of its renderer would end it): the window loads the page again, the page
// says what happened, answers commands and follows a scan that still runs; a process
// that keeps ending is given up for a fixed message. Every wait is for an event, with
// a generous bound; the crash-loop guard runs on the test's own clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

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
