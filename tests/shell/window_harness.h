#pragma once
// What the window tests need around the real shell: a private X server, the GTK
// main loop pumped until something observable happens (with a generous bound, never
// a fixed sleep as the verdict), the page's own script world to run a test's
// script in, child processes (xdotool, the program) waited for while the loop runs,
// and the X11 close request a window manager would send.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_queue.h"
#include "core/app_state.h"
#include "shell/shell_window.h"

namespace vtr::test {

// Bound for every wait: far above what a loaded 2-core machine needs, so a verdict
// never hangs on scheduling.
inline constexpr int WAIT_MS = 120000;

// Xvfb on a free display (it picks the number itself), or on the number given;
// DISPLAY is set while it lives. The X server is stopped when the object goes.
class PrivateDisplay {
public:
    PrivateDisplay() : PrivateDisplay(-1) {}
    explicit PrivateDisplay(int display_number);
    ~PrivateDisplay();
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A suite of window tests on one private X server with GTK opened on it.
class DisplaySuite : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        display = new PrivateDisplay();
        if (display->ok()) gtk_ok = gtk_init_check(nullptr, nullptr);
    }

    static void TearDownTestSuite() {
        // GTK lets go of the X server before it stops, or its loss would end the test.
        if (gtk_ok) gdk_display_close(gdk_display_get_default());
        delete display;
        display = nullptr;
    }

protected:
    static inline PrivateDisplay* display = nullptr;
    static inline bool gtk_ok = false;
};

// Opens GTK on the current display and makes the program's window as main() does:
// the program's names, the desktop's icon theme for the command thread's lookups,
// the command queue on `state`, the shell window, shown. Empty when it shows; else
// what failed.
std::string open_program_window(app::AppState& state, std::unique_ptr<app::CommandQueue>& queue,
                                shell::ShellWindow& window);

// Runs the default main context until `done` holds or `timeout_ms` passes; true
// when `done` held.
bool pump_until(const std::function<bool()>& done, int timeout_ms = WAIT_MS);

// Runs `body` as the body of an async function in the page (it may await) and
// returns its value as JSON text, or "ERROR: " and the message when it threw.
std::string run_page_script(WebKitWebView* view, const std::string& body);

// Starts a script in the page without waiting for it (a call that waits on a dialog).
void start_page_script(WebKitWebView* view, const std::string& body);

struct ChildResult {
    bool exited = false;  // false: still running at the bound (then killed)
    int status = -1;      // exit code when exited
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs a program with its arguments and extra environment ("NAME=value"; a bare
// "NAME" removes it), pumping the main loop meanwhile.
ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      int timeout_ms = WAIT_MS);

// A started child that the test stops or waits for later.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~Child();
    pid_t pid() const { return pid_; }
    // Waits (pumping) for the child to end; nothing when it did not within the bound.
    std::optional<int> wait_exit(int timeout_ms = WAIT_MS);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The X window id of a toplevel GTK window of this process.
unsigned long xid_of(GtkWidget* window);

// Asks an X window to close, as a window manager does (WM_DELETE_WINDOW).
void request_close(unsigned long xid);

// The GTK dialogs this process shows now (toplevels other than `except`).
std::vector<GtkWidget*> open_dialogs(GtkWidget* except);

// Answers the one file chooser `window` shows (waited for) with `path`, as a user
// picking it does; false when no chooser came or it would not take the path.
bool answer_file_chooser(GtkWindow* window, const std::string& path);

}  // namespace vtr::test
