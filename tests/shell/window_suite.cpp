/*
 * Gives each test a command queue and a shown window on it, waits for the first page load, and
 * takes the window down before closing the queue. Page waits run from wait_status() through
 * wait_until() to js(), polled by pump_until(). WorkerHold parks the queue's worker in a callback
 * until released.
 */
#include "shell/window_suite.h"

#include "shell/script_call_threads.h"

namespace vtr::test {

WorkerHold::WorkerHold(app::CommandQueue& queue) {
    // The callback holds its own share of the flag and the future's state, so it can still finish
    // after this object has gone.
    queue.post(R"({"cmd":"stop_scan","args":{"scanId":"held"}})",
               [held = held_, unblocked = unblock_.get_future().share()](std::string) {
                   *held = true;
                   unblocked.wait();
               });
    pump_until([&] { return held(); });
}

void WorkerHold::release() {
    // The destructor calls this again after an explicit release, and a second set_value() would
    // throw.
    if (released_) return;
    released_ = true;
    unblock_.set_value();
}

void WindowSuite::SetUp() {
    ASSERT_TRUE(display->ok()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_ok) << "GTK could not open " << display->name();
    reset_script_calls();
    auto started = app::CommandQueue::start(state);
    ASSERT_TRUE(started);
    queue = std::move(*started);
    auto made = shell::create_shell_window(*queue);
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowSuite*>(self)->loads_finished++;
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(window.window));
    ASSERT_TRUE(pump_until([&] { return loads_finished > 0; })) << "the page did not load";
}

void WindowSuite::TearDown() {
    // Null when a test has already destroyed the window itself.
    if (window.window) {
        gtk_widget_destroy(GTK_WIDGET(window.window));
        window.watch.reset();
        window.bridge.reset();
    }
    if (queue) queue->close(std::chrono::milliseconds(WAIT_MS));
    // Whatever a test did, the bridge touched WebKit's replies and script values
    // on the window's thread only.
    EXPECT_EQ(script_calls().off_window_thread, std::vector<std::string>{});
}

std::string WindowSuite::js(const std::string& body) { return run_page_script(window.view, body); }

bool WindowSuite::wait_until(const std::string& condition) {
    // js() answers in JSON text; with !! a count of 3 comes back as true, not 3.
    return pump_until([&] { return js("return !!(" + condition + ");") == "true"; });
}

bool WindowSuite::wait_status(const std::string& pattern) {
    return wait_until("/" + pattern + "/.test(document.querySelector('#status .status-message')?.textContent ?? '')");
}

}  // namespace vtr::test
