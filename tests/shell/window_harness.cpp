#include "shell/window_harness.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "icons/file_icons.h"

namespace vtr::test {

namespace {

using Clock = std::chrono::steady_clock;

// The software renderer and no accessibility bus, for every window this binary
// opens: ctest hands a discovered test only one environment variable.
const bool quiet_desktop = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}();

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int err_fd) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& entry : env) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) ::unsetenv(entry.c_str());
        else ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

std::optional<int> wait_pumping(pid_t pid, int timeout_ms) {
    std::optional<int> code;
    pump_until(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code.has_value();
        },
        timeout_ms);
    return code;
}

}  // namespace

PrivateDisplay::PrivateDisplay(int display_number) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%d", display_number);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        // With a number given, Xvfb still writes it to the descriptor once it is ready.
        if (display_number >= 0)
            ::execlp("Xvfb", "Xvfb", wanted, "-displayfd", fd_text.c_str(), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
        else
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, WAIT_MS) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string open_program_window(app::AppState& state, std::unique_ptr<app::CommandQueue>& queue,
                                shell::ShellWindow& window) {
    g_set_prgname("vantrove");
    if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the display";
    g_set_application_name("Vantrove");
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-icon-theme-name", &theme_name, nullptr);
    app::set_icon_theme_name(theme_name ? theme_name : "");
    g_free(theme_name);
    auto started = app::CommandQueue::start(state);
    if (!started) return "the command thread did not start: " + started.error();
    queue = std::move(*started);
    auto made = shell::create_shell_window(*queue);
    if (!made) return made.error();
    window = std::move(*made);
    gtk_widget_show_all(GTK_WIDGET(window.window));
    return {};
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A periodic wake-up, so a condition that changes without a main-loop event
    // (a child ending) is seen.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && Clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

namespace {

struct ScriptCall {
    bool finished = false;
    std::string result;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<ScriptCall*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        call->result = std::string("ERROR: ") + (error ? error->message : "unknown");
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        call->result = json ? json : "undefined";
        g_free(json);
        g_object_unref(value);
    }
    call->finished = true;
}

}  // namespace

std::string run_page_script(WebKitWebView* view, const std::string& body) {
    ScriptCall call;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, &call);
    if (!pump_until([&] { return call.finished; })) return "ERROR: the script did not finish in time";
    return call.result;
}

void start_page_script(WebKitWebView* view, const std::string& body) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms) {
    ChildResult result;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const pid_t pid = spawn(argv, env, fileno(out), fileno(err));
    auto code = wait_pumping(pid, timeout_ms);
    if (!code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    result.exited = code.has_value();
    result.status = code.value_or(-1);
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        std::rewind(file);
        *text = read_all(fileno(file));
        std::fclose(file);
    }
    return result;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_ = spawn(argv, env, -1, -1);
}

Child::~Child() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Child::wait_exit(int timeout_ms) {
    if (!status_) status_ = wait_pumping(pid_, timeout_ms);
    return status_;
}

unsigned long xid_of(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

void request_close(unsigned long xid) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid, False, NoEventMask, &event);
    XFlush(display);
}

std::vector<GtkWidget*> open_dialogs(GtkWidget* except) {
    std::vector<GtkWidget*> dialogs;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        if (widget != except && GTK_IS_DIALOG(widget) && gtk_widget_get_mapped(widget)) dialogs.push_back(widget);
    }
    g_list_free(all);
    return dialogs;
}

bool answer_file_chooser(GtkWindow* window, const std::string& path) {
    GtkWidget* dialog = nullptr;
    const bool shown = pump_until([&] {
        auto dialogs = open_dialogs(GTK_WIDGET(window));
        dialog = dialogs.size() == 1 ? dialogs.front() : nullptr;
        return dialog != nullptr;
    });
    if (!shown || !GTK_IS_FILE_CHOOSER(dialog)) return false;
    if (!gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str())) return false;
    // The chooser takes the name in a moment; answering before would hand over none.
    const bool selected = pump_until([&] {
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool same = chosen && path == chosen;
        g_free(chosen);
        return same;
    });
    if (!selected) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
}

}  // namespace vtr::test
