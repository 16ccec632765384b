// vantrove: the desktop program. One window showing the page; the page's calls run
// one at a time on the command queue's worker; scans run on job threads of their own.
// The program takes no command-line options.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "assets/service_base.h"
#include "commands/command_queue.h"
#include "core/app_state.h"
#include "icons/file_icons.h"
#include "shell/shell_window.h"

namespace {

constexpr int EXIT_STARTUP_FAILED = 101;
// How long closing waits for a running command body and for the scan jobs, as the
// command-line driver does; after that the process leaves without destructors.
constexpr auto COMMAND_WAIT = std::chrono::seconds(10);
constexpr uint64_t SCAN_WAIT_MS = 10000;

int fail_to_run(const std::string& reason) {
    std::fprintf(stderr, "failed to run Vantrove: %s\n", reason.c_str());
    return EXIT_STARTUP_FAILED;
}

}  // namespace

int main() {
    // Read once, first: the page keeps the base it was given for its whole life, and a
    // refused one is named before anything else can fail.
    std::optional<vtr::shell::WebService> service;
    if (auto base = vtr::ui_assets::service_base_at_start(VTR_SERVICE_BASE))
        service = vtr::shell::WebService{std::move(*base), vtr::shell::webview_data_dir()};
    g_set_prgname("vantrove");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail_to_run(std::string("cannot open the display") +
                           (display && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
    }
    g_set_application_name("Vantrove");
    // The desktop's icon theme, read once here: the icon lookups run on the command
    // thread with a theme object of their own.
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-icon-theme-name", &theme_name, nullptr);
    vtr::app::set_icon_theme_name(theme_name ? theme_name : "");
    g_free(theme_name);

    // Lives to the end of the process: job threads and the worker share its maps.
    static vtr::app::AppState state;
    auto queue = vtr::app::CommandQueue::start(state);
    if (!queue) return fail_to_run("cannot start the command thread: " + queue.error());
    auto shell = vtr::shell::create_shell_window(**queue, service);
    if (!shell) return fail_to_run(shell.error());

    g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(GTK_WIDGET(shell->window));
    gtk_main();

    // The window is gone: stop every scan, let a running body end, then leave. A
    // body or a job that does not end in time may still use the shared state, so
    // then the process ends without running destructors.
    shell->bridge.reset();
    const bool queue_done = (*queue)->close(COMMAND_WAIT);
    const bool scans_done = vtr::app::stop_all_scans(state, SCAN_WAIT_MS);
    if (!queue_done || !scans_done) std::quick_exit(0);
    return 0;
}
