#pragma once
// When the page's web process ends (its renderer crashed, the system ended it), the
// window would keep the last frame and ignore every click. The watch loads the page
// anew instead, and the page, asking the bridge, says what happened and takes up a
// scan that still runs. A page whose process ends again at once is not reloaded
// forever: past a few reloads in a short span the window shows a fixed message.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vtr::shell {

// Set by the watch when it loads the page anew, taken by the bridge when the new
// page asks; shared, so either may go first. `generation` counts the pages that
// ended: an answer made for an earlier generation goes to a page that is gone.
struct PageRestartFlag {
    bool pending = false;
    uint64_t generation = 0;
};

// What the reloaded page shows, in its own words.
inline constexpr const char* PAGE_RELOADED_NOTICE =
    "The page stopped unexpectedly and was reloaded. A scan that was running goes on, and files already "
    "recovered stay where they were saved.";

// What the window shows in place of the page once it stops reloading it.
inline constexpr const char* PAGE_GIVEN_UP_MESSAGE =
    "The page stopped unexpectedly several times in a row, so Vantrove does not load it again.\n\n"
    "Files already recovered stay where they were saved, and every completed scan is kept as a saved "
    "session. Close this window and start Vantrove again to go on; closing it stops a scan that is still "
    "running.";

// Counts reloads against a clock: at most MAX_RELOADS within any SPAN.
class ReloadGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr size_t MAX_RELOADS = 3;
    static constexpr std::chrono::seconds SPAN{60};

    explicit ReloadGuard(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

    // The page's process ended: true when the page may be loaded again (and the
    // reload is counted), false when it ended too often lately.
    bool allow_reload();

    void set_clock(Clock now) { now_ = std::move(now); }

private:
    Clock now_;
    std::deque<std::chrono::steady_clock::time_point> reloads_;
};

// Watches the view's web process while the view lives. `stack` shows the view and,
// once the watch gives up, `message` (a child of `stack`) instead. Neither is kept
// alive by the watch: once the window is gone it does nothing.
class PageWatch {
public:
    PageWatch(WebKitWebView* view, GtkStack* stack, GtkWidget* message, std::shared_ptr<PageRestartFlag> restart);
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    // Tests run the guard on a clock of their own.
    void set_clock(ReloadGuard::Clock now) { guard_.set_clock(std::move(now)); }
    size_t reloads() const { return reloads_; }
    bool given_up() const { return given_up_; }

private:
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void page_ended(WebKitWebProcessTerminationReason reason);

    WebKitWebView* view_;
    GtkStack* stack_;
    GtkWidget* message_;
    std::shared_ptr<PageRestartFlag> restart_;
    ReloadGuard guard_;
    gulong handler_ = 0;
    size_t reloads_ = 0;
    bool given_up_ = false;
};

// The window's message for the page it stopped reloading: a wrapped, selectable label.
GtkWidget* make_given_up_message();

}  // namespace vtr::shell
