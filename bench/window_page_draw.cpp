// Result pages drawn in the real window: the shell's own window, web view, scheme,
// bridge and page under a private Xvfb, with the real command queue and dispatcher
// behind them, after a quick scan of ntfs-features.img picked through the real file
// chooser. Each iteration turns a page (or opens the biggest folder) by a click in
// the page and times it with bench/draw_probe.js, the probe the chromium bench runs:
// from the list_scan_results_page reply's arrival to the frame after the rows were
// put in. The reply's arrival is seen by wrapping the page's script-message handler
// from this process, through WebKit's script API; the program has no hook of its own.
//
//   build/rel/bench/bench_window_page_draw        (fixtures built first, as root)
//
// Reported per view, in milliseconds: median and max of reply to the first frame, the
// median of building its rows and of that frame itself, the file rows it shows
// (those in view and a margin: a long page puts the rest in over the next frames),
// and median and max of reply to the frame after the last rows (all_rows). The software
// renderer is used (WEBKIT_DISABLE_COMPOSITING_MODE=1), as Xvfb has no GPU.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_queue.h"
#include "core/app_state.h"
#include "shell/shell_window.h"
#include "shell/window_harness.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vtr::test::pump_until;
using vtr::test::run_page_script;

constexpr int DRAWS = 12;

// Calls and replies pass through the handler the bridge posts to; the wrapper tells
// the probe about each reply as it arrives, before the bridge reads it.
constexpr const char* HOOK_REPLIES = R"js(
const handler = window.webkit.messageHandlers.vantrove;
const post = handler.postMessage.bind(handler);
const tell = (text, reply) => {
  if (typeof globalThis.__onReply === 'function') globalThis.__onReply(text, reply);
};
// The window answers with the envelope as the message of a rejection.
const hooked = (text) => post(text).then((reply) => { tell(text, reply); return reply; },
                                        (error) => { tell(text, error && error.message); throw error; });
Object.defineProperty(handler, 'postMessage', { value: hooked, configurable: true, writable: true });
// WebKit keeps the handler's script object only while something refers to it; a new
// one, made after a collection, would come without the wrapper.
globalThis.__benchHandler = handler;
return window.webkit.messageHandlers.vantrove.postMessage === hooked;
)js";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Draw {
    double ms = 0, script = 0, render = 0, all = 0;
    int rows = 0, all_rows = 0;
};

// The program's window as main() makes it, with a scanned image on show.
class ScannedWindow {
public:
    ScannedWindow() : probe_(read_text(fs::path(VTR_SOURCE_DIR) / "bench" / "draw_probe.js")) {}

    ~ScannedWindow() {
        if (window_.window) {
            gtk_widget_destroy(GTK_WIDGET(window_.window));
            window_.bridge.reset();
        }
        if (queue_) queue_->close(std::chrono::milliseconds(vtr::test::WAIT_MS));
        // GTK lets go of the X server before it stops.
        if (gtk_ok_) gdk_display_close(gdk_display_get_default());
    }

    // Empty when the window shows the scan's results; else what went wrong.
    std::string start() {
        const fs::path image = fs::path(VTR_FIXTURE_DIR) / "ntfs-features.img";
        if (!fs::exists(image)) return image.string() + " is not built (scripts/fixtures/build-all, as root)";
        if (probe_.empty()) return "bench/draw_probe.js is missing";
        if (!display_.ok()) return "Xvfb did not start";
        const std::string why = vtr::test::open_program_window(state_, queue_, window_);
        gtk_ok_ = gdk_display_get_default() != nullptr;
        if (!why.empty()) return why;
        if (!wait_status("^Detected \\d+ volumes$|failed")) return "the volume list was not shown";
        std::fprintf(stderr, "window page bench: volumes listed\n");
        if (js(HOOK_REPLIES) != "true") return "the page's message handler could not be wrapped";

        js("document.getElementById('open-image').click(); return 0;");
        if (!vtr::test::answer_file_chooser(window_.window, image.string())) return "the file chooser took no image";
        if (!wait_status("^Found \\d+ volumes in the image")) return "the image was not probed";
        std::fprintf(stderr, "window page bench: image probed, scanning\n");
        js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
        if (!wait_status("^Scan complete")) return "the quick scan did not complete";
        return {};
    }

    std::string js(const std::string& body) { return run_page_script(window_.view, body); }

    bool wait_until(const std::string& condition) {
        return pump_until([&] { return js("return !!(" + condition + ");") == "true"; });
    }

    bool wait_status(const std::string& pattern) {
        return wait_until("/" + pattern + "/.test(document.querySelector('#status .status-message')?.textContent ?? '')");
    }

    // Arms the probe, runs `action` (script that starts a redraw) and waits for the
    // probe's figures.
    std::optional<Draw> draw(const std::string& action) {
        const std::string got = js(probe_ + "\n" + action + "\nreturn await globalThis.__draw;");
        const Json r = Json::parse(got, nullptr, false);
        if (!r.is_object()) return std::nullopt;
        return Draw{r.value("ms", 0.0), r.value("script", 0.0), r.value("render", 0.0), r.value("all", 0.0),
                    r.value("rows", 0), r.value("allRows", 0)};
    }

private:
    vtr::test::PrivateDisplay display_;
    bool gtk_ok_ = false;
    vtr::app::AppState state_;
    std::unique_ptr<vtr::app::CommandQueue> queue_;
    vtr::shell::ShellWindow window_;
    std::string probe_;
};

ScannedWindow* window = nullptr;

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

// Times `action(i)` (script for the i-th draw) once per iteration.
void measure(benchmark::State& state, const std::function<std::string(int)>& action) {
    std::vector<double> ms, script, render, all;
    int rows = 0, all_rows = 0;
    for (auto _ : state) {
        const auto r = window->draw(action(static_cast<int>(ms.size())));
        if (!r) {
            state.SkipWithError("the page was not drawn");
            return;
        }
        state.SetIterationTime(r->ms / 1000.0);
        ms.push_back(r->ms);
        script.push_back(r->script);
        render.push_back(r->render);
        all.push_back(r->all);
        rows = r->rows;
        all_rows = r->all_rows;
    }
    state.counters["median_ms"] = median(ms);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["build_ms"] = median(script);
    state.counters["frame_ms"] = median(render);
    state.counters["rows"] = rows;
    state.counters["all_median_ms"] = median(all);
    state.counters["all_max_ms"] = *std::max_element(all.begin(), all.end());
    state.counters["all_rows"] = all_rows;
}

// The type view with its groups and icons: pages turned forward and back.
void BM_TypePage(benchmark::State& state) {
    window->js("document.getElementById('group-by-type').click(); return 0;");
    if (!window->wait_until("!document.getElementById('result-pager').classList.contains('hidden')")) {
        state.SkipWithError("the type view shows no pager");
        return;
    }
    measure(state, [](int i) {
        return std::string("document.getElementById('") + (i % 2 ? "result-prev-page" : "result-next-page") + "').click();";
    });
    const Json rows = Json::parse(
        window->js("const row = document.querySelector('#results-body tr.file-row');"
                   "return row ? getComputedStyle(row).contentVisibility : 'no rows';"),
        nullptr, false);
    state.SetLabel("rows' content-visibility: " + (rows.is_string() ? rows.get<std::string>() : std::string("unknown")));
}

// The folder holding the most candidates, opened from the tree, then its pages.
void BM_DirectoryPage(benchmark::State& state) {
    window->js("document.getElementById('group-by-directory').click(); return 0;");
    if (!window->wait_until("document.querySelector('#category-nav .directory-tree-item')")) {
        state.SkipWithError("the directory tree was not shown");
        return;
    }
    const std::string biggest = window->js(
        "return [...document.querySelectorAll('#category-nav .directory-tree-item')]"
        ".map((b) => ({ path: b.dataset.directory, n: Number(b.querySelector('.category-count').textContent) }))"
        ".filter((x) => x.path && x.path !== '\\\\').sort((a, b) => b.n - a.n)[0];");
    const Json folder = Json::parse(biggest, nullptr, false);
    if (!folder.is_object()) {
        state.SkipWithError("no folder in the tree");
        return;
    }
    state.SetLabel(folder["path"].get<std::string>() + ", " + std::to_string(folder["n"].get<int>()) + " candidates");
    const std::string open = "document.querySelector(`#category-nav .directory-tree-item[data-directory=\"${CSS.escape(" +
                             Json(folder["path"]).dump() + ")}\"]`).click();";
    measure(state, [open](int i) {
        if (i == 0) return open;
        return std::string("document.getElementById('") + (i % 2 ? "result-next-page" : "result-prev-page") + "').click();";
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ScannedWindow scanned;
    window = &scanned;
    if (const std::string why = scanned.start(); !why.empty()) {
        std::fprintf(stderr, "window page bench: %s\n", why.c_str());
        return 1;
    }
    // Whether this engine can lay out only the rows in view (the rows' own value is
    // the type view's label).
    benchmark::AddCustomContext(
        "content-visibility", scanned.js("return CSS.supports('content-visibility', 'auto');") == "true" ? "supported"
                                                                                                       : "not supported");
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) benchmark::AddCustomContext("load average at start", std::to_string(load[0]));
    benchmark::RegisterBenchmark("window/type_page", BM_TypePage)->Iterations(DRAWS)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("window/directory_page", BM_DirectoryPage)
        ->Iterations(DRAWS)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window = nullptr;
    return 0;
}
