// A long run of the real window, repeating what a user does in one sitting: open an
// image through the file chooser, scan it, browse the results by type and by folder,
// preview files, recover a few into a folder picked in the chooser, export a CSV
// report through the save dialog, load the saved session, then leave the window
// idle. The window is the program's own (shell window, web view, scheme, bridge,
// dialogs, command queue and dispatcher, built as main() builds them) under Xvfb;
// the page is driven through its DOM only (buttons, rows, dialogs), by scripts run
// through WebKit's script API.
//
//   bench_window_soak [--minutes N] [--cycles N] [--display N] [--hold S] [--idle S] [--work DIR] [--image PATH]
//
// --cycles ends the run after that many cycles, however short the minutes were.
//
// One dialog per cycle (open, recovery folder, save, in turn) is left open for
// --hold seconds before it is answered, as a user browsing in it does; the idle
// time after the session load is --idle seconds. Run with G_SLICE=always-malloc and
// MALLOC_CHECK_=3 to have the allocators check more.
//
// The window runs in a child process; this process watches it. Each cycle prints
// one line with what it did, its steps' times and the window process's resident
// memory; the end prints a summary: cycles, failed steps, memory at start and end,
// whether the window process died (and by which signal), and the lines of interest
// from its standard error (kept whole in WORK/window-stderr.log).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
using Clock = std::chrono::steady_clock;
using vtr::test::pump_until;

struct Options {
    double minutes = 60;
    int cycles = 0;  // 0: as many as the minutes hold
    int display = -1;
    int hold_s = 12;  // longer than the web view keeps an idle script context
    int idle_s = 12;
    fs::path work;
    fs::path image = fs::path(VTR_FIXTURE_DIR) / "ntfs-features.img";
};

// The window process's resident memory, in KiB, from /proc.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int thread_count() {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Lets the window run for `seconds` (a user thinking or away), the loop running.
void let_run(int seconds) {
    pump_until([] { return false; }, seconds * 1000);
}

// ---- the window (child process) -------------------------------------------------

class Soak {
public:
    explicit Soak(const Options& o) : o_(o) {}

    // Empty when the window shows the volume list; else what went wrong.
    std::string start() {
        if (auto why = vtr::test::open_program_window(state_, queue_, window_); !why.empty()) return why;
        if (!wait_status("^Detected \\d+ volumes$|failed|Failed")) return "the volume list was not shown";
        return {};
    }

    // One cycle; prints its line. False when nothing of it worked (the caller stops
    // after several such cycles in a row).
    bool cycle(int n, Clock::time_point started) {
        errors_.clear();
        steps_.clear();
        const int held = n % 3;  // which dialog a user leaves open this time
        const fs::path out = o_.work / ("cycle-" + std::to_string(n));
        fs::create_directories(out / "recovered");

        step("open", [&] { return open_image(held == 0); });
        step("scan", [&] { return scan(); });
        step("browse", [&] { return browse(); });
        step("preview", [&] { return preview(); });
        step("recover", [&] { return recover(out / "recovered", held == 1); });
        step("export", [&] { return export_csv(out / ("report-" + std::to_string(n) + ".csv"), held == 2); });
        step("session", [&] { return load_session(); });
        const auto idle_from = Clock::now();
        let_run(o_.idle_s);
        steps_.push_back("idle=" + fmt(seconds_since(idle_from)) + "s");
        close_stray_dialogs();

        std::error_code ec;
        fs::remove_all(out, ec);
        std::string line = "cycle " + std::to_string(n) + " t=" + fmt(seconds_since(started)) + "s";
        const char* names[] = {"open image", "recovery folder", "save report"};
        line += " held=\"" + std::string(names[held]) + " " + std::to_string(o_.hold_s) + "s\"";
        for (const auto& s : steps_) line += " " + s;
        line += " rss_kib=" + std::to_string(rss_kib(::getpid())) + " threads=" + std::to_string(thread_count());
        line += " errors=" + std::to_string(errors_.size());
        for (const auto& e : errors_) line += "\n  error: " + e;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return errors_.size() < 7;
    }

private:
    static std::string fmt(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return buf;
    }

    // Runs one step; "name=1.2s" or "name=FAILED", its reason kept.
    template <typename F>
    void step(const std::string& name, F&& body) {
        const auto from = Clock::now();
        const std::string what = body();
        if (what.empty() || what[0] != '!') {
            steps_.push_back(name + "=" + fmt(seconds_since(from)) + "s" + (what.empty() ? "" : "(" + what + ")"));
        } else {
            steps_.push_back(name + "=FAILED");
            errors_.push_back(name + ": " + what.substr(1) + " [status: " + status() + "]");
            close_stray_dialogs();
        }
    }

    std::string js(const std::string& body) { return vtr::test::run_page_script(window_.view, body); }

    bool wait_until(const std::string& condition, int timeout_ms = vtr::test::WAIT_MS) {
        return pump_until([&] { return js("return !!(" + condition + ");") == "true"; }, timeout_ms);
    }

    std::string status() {
        const Json s = Json::parse(js("return document.querySelector('#status .status-message')?.textContent ?? '';"),
                                   nullptr, false);
        return s.is_string() ? s.get<std::string>() : "";
    }

    // Waits for the status line to match `pattern` (a script regular expression).
    bool wait_status(const std::string& pattern) {
        return wait_until("/" + pattern + "/.test(document.querySelector('#status .status-message')?.textContent ?? '')");
    }

    bool click(const std::string& selector) {
        return js("const el = document.querySelector(" + Json(selector).dump() +
                  "); if (!el) return false; el.click(); return true;") == "true";
    }

    // The one dialog this window shows now, waited for.
    GtkWidget* wait_dialog() {
        GtkWidget* found = nullptr;
        pump_until([&] {
            auto dialogs = vtr::test::open_dialogs(GTK_WIDGET(window_.window));
            found = dialogs.size() == 1 ? dialogs.front() : nullptr;
            return found != nullptr;
        });
        return found;
    }

    // Answers the file chooser with `path` (a file to open, a folder to pick, or a
    // new file's name to save), after leaving it open for the hold time if `hold`.
    std::string answer_chooser(const fs::path& path, bool hold) {
        GtkWidget* dialog = wait_dialog();
        if (!dialog || !GTK_IS_FILE_CHOOSER(dialog)) return "!no file chooser came";
        if (hold) let_run(o_.hold_s);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else if (!gtk_file_chooser_select_filename(chooser, path.c_str())) {
            return "!the chooser would not take " + path.string();
        }
        const bool taken = pump_until([&] {
            gchar* chosen = gtk_file_chooser_get_filename(chooser);
            const bool same = chosen && path == chosen;
            g_free(chosen);
            return same;
        });
        if (!taken) return "!the chooser did not take " + path.string();
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return {};
    }

    void close_stray_dialogs() {
        for (GtkWidget* d : vtr::test::open_dialogs(GTK_WIDGET(window_.window)))
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));"
           "for (const id of ['session-close', 'disk-close']) document.getElementById(id)?.click(); return 0;");
    }

    std::string open_image(bool hold) {
        if (!click("#open-image")) return "!no Open image button";
        if (auto why = answer_chooser(o_.image, hold); !why.empty()) return why;
        if (!wait_status("^Found \\d+ volumes in the image|[Ff]ailed")) return "!the image was not probed";
        const std::string s = status();
        if (s.rfind("Found", 0) != 0) return "!" + s;
        return {};
    }

    std::string scan() {
        if (!click("[data-volume-id].selected:not([disabled])")) return "!no selected volume to scan";
        if (!wait_status("^Scan complete|[Ff]ailed|[Ss]topped")) return "!the scan did not end";
        const std::string s = status();
        if (s.rfind("Scan complete", 0) != 0) return "!" + s;
        const size_t at = s.find("found ");
        return at == std::string::npos ? "" : std::to_string(std::atol(s.c_str() + at + 6)) + " found";
    }

    std::string browse() {
        click("#results-tab");
        if (!click("#group-by-type")) return "!no type view button";
        if (!wait_until("document.querySelector('#results-body tr.file-row')")) return "!the type view shows no rows";
        int turned = 0;
        for (const char* id : {"#result-next-page", "#result-next-page", "#result-prev-page"}) {
            if (js("const b = document.querySelector('" + std::string(id) +
                   "'); if (!b || b.disabled || b.closest('.hidden')) return false; b.click(); return true;") == "true") {
                ++turned;
                wait_until("document.querySelector('#results-body tr.file-row')");
            }
        }
        if (!click("#group-by-directory")) return "!no folder view button";
        if (!wait_until("document.querySelector('#category-nav .directory-tree-item')")) return "!no folder tree";
        const std::string opened = js(
            "const items = [...document.querySelectorAll('#category-nav .directory-tree-item')]"
            ".filter((b) => b.dataset.directory && b.dataset.directory !== '\\\\');"
            "if (!items.length) return 0; items[items.length - 1].click(); items[0].click(); return items.length;");
        wait_until("document.querySelector('#results-body tr')");
        return std::to_string(turned) + " pages, " + opened + " folders";
    }

    std::string preview() {
        click("#results-tab");
        click("#group-by-type");
        if (!wait_until("document.querySelector('#results-body tr.file-row')")) return "!no file rows";
        const int rows = std::atoi(js("return document.querySelectorAll('#results-body tr.file-row').length;").c_str());
        int shown = 0;
        for (int i = 0; i < std::min(rows, 4); ++i) {
            const std::string at = std::to_string(i * std::max(1, rows / 4));
            if (js("const r = document.querySelectorAll('#results-body tr.file-row')[" + at +
                   "]; if (!r) return false; r.querySelector('.file-name').click(); return true;") != "true")
                continue;
            if (wait_until("(() => { const p = document.getElementById('preview-content');"
                           " return p && !/^Reading preview/.test(p.textContent); })()"))
                ++shown;
        }
        if (shown == 0) return "!no preview was shown";
        return std::to_string(shown) + " files";
    }

    std::string recover(const fs::path& folder, bool hold) {
        click("#results-tab");
        const std::string ticked = js(
            "const boxes = [...document.querySelectorAll('#results-body tr.file-row input[type=checkbox]')]"
            ".filter((b) => !b.disabled).slice(0, 5);"
            "for (const b of boxes) { if (!b.checked) b.click(); } return boxes.length;");
        if (ticked == "0") return "!no file to tick";
        if (!click("#recover")) return "!no Recover button";
        if (auto why = answer_chooser(folder, hold); !why.empty()) return why;
        if (!wait_status("^Recovered|^Failed to recover")) return "!the recovery did not end";
        size_t files = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) ++files;
        const std::string s = status();
        if (s.rfind("Recovered", 0) != 0) return "!" + s;
        return ticked + " ticked, " + std::to_string(files) + " written";
    }

    std::string export_csv(const fs::path& path, bool hold) {
        if (!click("#export-report")) return "!no Export button";
        if (auto why = answer_chooser(path, hold); !why.empty()) return why;
        if (!wait_status("^Report exported|^Failed to export")) return "!the export did not end";
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec || size == 0) return "!no report at " + path.string() + " [" + status() + "]";
        return std::to_string(size) + " bytes";
    }

    std::string load_session() {
        if (!click("#open-sessions")) return "!no Sessions button";
        if (!wait_until("document.querySelector('#session-content [data-session-load]')")) return "!no saved session listed";
        const int listed = std::atoi(js("return document.querySelectorAll('#session-content [data-session-load]').length;").c_str());
        click("#session-content [data-session-load]");
        if (!wait_status("^Saved session loaded|^Failed to load")) return "!the session did not load";
        const std::string s = status();
        if (s.rfind("Saved session loaded", 0) != 0) return "!" + s;
        // Keeps the list short, as a user who tidies it does.
        if (listed > 3 && click("#open-sessions") &&
            wait_until("document.querySelectorAll('#session-content [data-session-delete]').length > 3")) {
            const std::string before = std::to_string(listed);
            js("const d = document.querySelectorAll('#session-content [data-session-delete]'); d[d.length - 1].click(); return 0;");
            wait_until("document.querySelectorAll('#session-content [data-session-load]').length < " + before, 30000);
            click("#session-close");
        }
        return std::to_string(listed) + " listed";
    }

    Options o_;
    vtr::app::AppState state_;
    std::unique_ptr<vtr::app::CommandQueue> queue_;
    vtr::shell::ShellWindow window_;
    std::vector<std::string> steps_;
    std::vector<std::string> errors_;
};

[[noreturn]] void run_window(const Options& o, int out_fd) {
    ::dup2(out_fd, 1);
    ::close(out_fd);
    const std::string err_path = (o.work / "window-stderr.log").string();
    if (std::FILE* err = std::fopen(err_path.c_str(), "w")) ::dup2(fileno(err), 2);
    ::setenv("XDG_DATA_HOME", (o.work / "data").c_str(), 1);  // saved sessions go here
    ::unsetenv("APPDATA");
    // Never deleted: the child leaves by _exit, the window is never taken down.
    auto* soak = new Soak(o);
    if (const std::string why = soak->start(); !why.empty()) {
        std::printf("start failed: %s\n", why.c_str());
        std::fflush(stdout);
        ::_exit(2);
    }
    std::printf("started rss_kib=%ld threads=%d\n", rss_kib(::getpid()), thread_count());
    std::fflush(stdout);
    const auto started = Clock::now();
    int bad_in_a_row = 0;
    for (int n = 1; seconds_since(started) < o.minutes * 60 && bad_in_a_row < 3 && (o.cycles == 0 || n <= o.cycles); ++n)
        bad_in_a_row = soak->cycle(n, started) ? 0 : bad_in_a_row + 1;
    std::printf("finished rss_kib=%ld threads=%d\n", rss_kib(::getpid()), thread_count());
    std::fflush(stdout);
    ::_exit(bad_in_a_row < 3 ? 0 : 3);
}

// ---- the watcher ----------------------------------------------------------------

long token(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}

// The line without what changes between repeats of it: digits (time of day,
// process ids) become "#".
std::string without_stamps(const std::string& line) {
    std::string out;
    for (char c : line) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit) out += c;
        else if (out.empty() || out.back() != '#') out += '#';
    }
    return out;
}

bool of_interest(const std::string& line) {
    static const char* const words[] = {"critical", "warning", "error", "panic", "assert", "segfault", "sanitizer",
                                        "abort", "corrupt", "double free", "invalid"};
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

int usage() {
    std::fprintf(stderr, "usage: bench_window_soak [--minutes N] [--cycles N] [--display N] [--hold S] [--idle S] [--work DIR] "
                         "[--image PATH]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--minutes") o.minutes = std::atof(v.c_str());
        else if (a == "--cycles") o.cycles = std::atoi(v.c_str());
        else if (a == "--display") o.display = std::atoi(v.c_str() + (v[0] == ':'));
        else if (a == "--hold") o.hold_s = std::atoi(v.c_str());
        else if (a == "--idle") o.idle_s = std::atoi(v.c_str());
        else if (a == "--work") o.work = v;
        else if (a == "--image") o.image = v;
        else return usage();
    }
    if (!fs::exists(o.image)) {
        std::fprintf(stderr, "%s is not built (scripts/fixtures/build-all DIR ntfs-features, as root)\n",
                     o.image.c_str());
        return 1;
    }
    if (o.work.empty()) {
        char pattern[] = "/tmp/vtr-soak-XXXXXX";
        o.work = ::mkdtemp(pattern);
    }
    fs::create_directories(o.work);
    vtr::test::PrivateDisplay display(o.display);
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start%s\n", o.display >= 0 ? " on that display" : "");
        return 1;
    }
    std::printf("soak: %.1f minutes on %s, image %s, dialog held %d s, idle %d s, work %s\n", o.minutes,
                display.name().c_str(), o.image.c_str(), o.hold_s, o.idle_s, o.work.c_str());
    const auto env = [](const char* name) { return std::getenv(name) ? std::getenv(name) : "(unset)"; };
    std::printf("soak: G_SLICE=%s MALLOC_CHECK_=%s\n", env("G_SLICE"), env("MALLOC_CHECK_"));
    std::fflush(stdout);

    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        run_window(o, fds[1]);
    }
    ::close(fds[1]);
    std::FILE* from = ::fdopen(fds[0], "r");
    long first_rss = -1, last_rss = -1, peak_rss = -1;
    int cycles = 0, failed_steps = 0, failed_cycles = 0;
    std::string last_line;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, from)) {
        std::string line(buf);
        std::fputs(buf, stdout);
        std::fflush(stdout);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.rfind("  error:", 0) == 0) continue;
        const long rss = token(line, "rss_kib");
        if (rss > 0) {
            if (first_rss < 0) first_rss = rss;
            last_rss = rss;
            peak_rss = std::max(peak_rss, rss);
        }
        if (line.rfind("cycle ", 0) == 0) {
            ++cycles;
            const long errors = token(line, "errors");
            failed_steps += static_cast<int>(std::max(0L, errors));
            if (errors > 0) ++failed_cycles;
            last_line = line;
        }
    }
    std::fclose(from);
    int status = 0;
    ::waitpid(child, &status, 0);
    const double minutes = seconds_since(started) / 60;

    std::printf("\n==== soak summary ====\n");
    std::printf("length: %.1f minutes (asked %.1f), %d cycles, %d with failed steps (%d failed steps)\n", minutes,
                o.minutes, cycles, failed_cycles, failed_steps);
    std::printf("window rss: start %.1f MiB, end %.1f MiB, peak %.1f MiB\n", first_rss / 1024.0, last_rss / 1024.0,
                peak_rss / 1024.0);
    if (WIFSIGNALED(status))
        std::printf("window process DIED: signal %d (%s)%s\n", WTERMSIG(status), strsignal(WTERMSIG(status)),
                    WCOREDUMP(status) ? ", core dumped" : "");
    else
        std::printf("window process ended by itself, exit code %d (0: ran its time; 2: did not start; 3: stopped after "
                    "three failed cycles in a row)\n",
                    WEXITSTATUS(status));
    std::ifstream err(o.work / "window-stderr.log");
    std::map<std::string, int> seen;
    std::vector<std::string> order;
    std::string line;
    int err_lines = 0;
    while (std::getline(err, line)) {
        ++err_lines;
        if (!of_interest(line)) continue;
        line = without_stamps(line);
        if (seen[line]++ == 0) order.push_back(line);
    }
    std::printf("window stderr: %d lines, %zu distinct of interest (all in %s)\n", err_lines, order.size(),
                (o.work / "window-stderr.log").c_str());
    for (size_t i = 0; i < order.size() && i < 30; ++i) std::printf("  %dx %s\n", seen[order[i]], order[i].c_str());
    std::fflush(stdout);
    return WIFSIGNALED(status) ? 1 : 0;
}
