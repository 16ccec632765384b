// The result table in the real window, where the web view draws its scroll bars over
// the content (a browser gives them room of their own): scrolled to its end, the
// last row of a long list is clear of the sideways scroll bar and takes a click on its
// tick box. The clicks are the X server's, sent through xdotool as a user's are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_queue.h"
#include "core/app_state.h"
#include "shell/shell_window.h"
#include "shell/window_harness.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

class WindowLayoutTest : public DisplaySuite {
public:
    void SetUp() override {
        ASSERT_TRUE(display->ok()) << "Xvfb did not start";
        ASSERT_TRUE(gtk_ok) << "GTK could not open " << display->name();
        auto started = app::CommandQueue::start(state);
        ASSERT_TRUE(started);
        queue = std::move(*started);
        auto made = shell::create_shell_window(*queue);
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
        gtk_widget_show_all(GTK_WIDGET(window.window));
    }

    void TearDown() override {
        if (window.window) {
            gtk_widget_destroy(GTK_WIDGET(window.window));
            window.bridge.reset();
        }
        if (queue) queue->close(std::chrono::milliseconds(WAIT_MS));
    }

    std::string js(const std::string& body) { return run_page_script(window.view, body); }

    bool wait_until(const std::string& condition) {
        return pump_until([&] { return js("return !!(" + condition + ");") == "true"; });
    }

    bool wait_status(const std::string& pattern) {
        return wait_until("/" + pattern + "/.test(document.querySelector('#status .status-message')?.textContent ?? '')");
    }

    // A left click at a point of the page (CSS pixels of the view, which shows the
    // page at scale 1), through the X server.
    void click_page_at(double x, double y) {
        int wx = 0, wy = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(window.view), GTK_WIDGET(window.window),
                                                     static_cast<int>(x), static_cast<int>(y), &wx, &wy));
        auto done = run_child({"xdotool", "mousemove", "--window", std::to_string(xid_of(GTK_WIDGET(window.window))),
                               "--sync", std::to_string(wx), std::to_string(wy), "click", "1"});
        ASSERT_TRUE(done.exited && done.status == 0) << done.err;
    }

    app::AppState state;
    std::unique_ptr<app::CommandQueue> queue;
    shell::ShellWindow window;
};

}  // namespace

TEST_F(WindowLayoutTest, TheLastRowOfALongListTakesAClickBesideTheSidewaysScrollBar) {
    const fs::path image = fs::path(VTR_FIXTURE_DIR) / "ntfs-features.img";
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not built (scripts/fixtures/build-all, as root)";
    ASSERT_TRUE(wait_status("^Detected \\d+ volumes$|failed"));
    js("document.getElementById('open-image').click(); return 0;");
    ASSERT_TRUE(answer_file_chooser(window.window, image.string()));
    ASSERT_TRUE(wait_status("^Found \\d+ volumes in the image"));
    js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
    ASSERT_TRUE(wait_status("^Scan complete"));

    // The folder with the most candidates: a list far longer than the view.
    js(R"js(
const items = [...document.querySelectorAll('#category-nav .directory-tree-item')]
  .filter((b) => b.dataset.directory && b.dataset.directory !== '\\')
  .sort((a, b) => Number(b.querySelector('.category-count').textContent) - Number(a.querySelector('.category-count').textContent));
items[0].click();
return 0;)js");
    ASSERT_TRUE(wait_until("document.querySelectorAll('#results-body tr.file-row').length > 100 && "
                           "!document.getElementById('results-body').hasAttribute('aria-busy')"));
    // A candidate shown in the details pane leaves the table too narrow for its
    // columns: it scrolls sideways, and its scroll bar shows.
    js("document.querySelector('#results-body tr.file-row .file-name').click(); return 0;");
    ASSERT_TRUE(wait_until("document.body.classList.contains('details-open') && "
                           "document.querySelector('.details-pane').getAnimations().length === 0"));
    const Json box = Json::parse(js(R"js(
const wrap = document.querySelector('.table-wrap');
wrap.scrollTop = wrap.scrollHeight;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
globalThis.__clicks = [];
document.addEventListener('click', (e) => globalThis.__clicks.push(e.target.id || e.target.tagName), true);
const rows = document.querySelectorAll('#results-body tr.file-row');
const tick = rows[rows.length - 1].querySelector('input[type="checkbox"]').getBoundingClientRect();
const view = wrap.getBoundingClientRect();
return { x: tick.left + tick.width / 2, y: tick.top + tick.height / 2, sideways: wrap.scrollWidth > wrap.clientWidth,
         top: view.top, bottom: view.bottom };)js"), nullptr, false);
    ASSERT_TRUE(box.is_object()) << box;
    ASSERT_TRUE(box["sideways"].get<bool>()) << "the table does not scroll sideways: " << box;
    ASSERT_GT(box["y"].get<double>(), box["top"].get<double>()) << box;
    ASSERT_LT(box["y"].get<double>(), box["bottom"].get<double>()) << box;
    EXPECT_EQ(js("return document.getElementById('selected-count').textContent;"), "\"0 selected\"");

    click_page_at(box["x"].get<double>(), box["y"].get<double>());
    // A second click, on the product's title, which does nothing, and the page seeing
    // it: the first click has been handled by then, wherever it landed.
    const Json title = Json::parse(js(R"js(
const r = document.querySelector('.topbar h1').getBoundingClientRect();
return { x: r.left + 4, y: r.top + r.height / 2 };)js"), nullptr, false);
    click_page_at(title["x"].get<double>(), title["y"].get<double>());
    ASSERT_TRUE(wait_until("globalThis.__clicks.includes('H1')")) << js("return globalThis.__clicks;");
    EXPECT_EQ(js("return document.getElementById('selected-count').textContent;"), "\"1 selected\"")
        << js("return globalThis.__clicks;");
}
