// The real window under Xvfb: the shell's own window, web view, scheme, bridge and
// dialogs, with the real command queue and dispatcher behind them. The test reads
// the page through WebKit and answers dialogs and clicks as a user would (xdotool
// keys and clicks, the window manager's close request); the program has no test hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>

#include <nlohmann/json.hpp>

#include "assets/embedded_assets.h"
#include "core/app_state.h"
#include "commands/command_queue.h"
#include "shell/script_call_threads.h"
#include "shell/shell_window.h"
#include "shell/window_suite.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

class WindowTest : public WindowSuite {
public:
    // A left click at a point of the page (CSS pixels of the view, which shows the
    // page at scale 1), through the X server, as a user's click comes.
    void click_page_at(double x, double y) {
        int wx = 0, wy = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(window.view), GTK_WIDGET(window.window),
                                                     static_cast<int>(x), static_cast<int>(y), &wx, &wy));
        auto done = run_child({"xdotool", "mousemove", "--window", std::to_string(xid_of(GTK_WIDGET(window.window))),
                               "--sync", std::to_string(wx), std::to_string(wy), "click", "1"});
        ASSERT_TRUE(done.exited && done.status == 0) << done.err;
    }

    // The one dialog this window shows now, waited for.
    GtkWidget* wait_dialog() {
        GtkWidget* found = nullptr;
        pump_until([&] {
            auto dialogs = open_dialogs(GTK_WIDGET(window.window));
            found = dialogs.size() == 1 ? dialogs.front() : nullptr;
            return found != nullptr;
        });
        return found;
    }

    // Presses keys in a dialog as a user would.
    void press(GtkWidget* dialog, const std::vector<std::string>& keys) {
        std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", std::to_string(xid_of(dialog)), "key",
                                         "--clearmodifiers"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        auto done = run_child(argv);
        ASSERT_TRUE(done.exited && done.status == 0) << done.err;
    }

    void type_text(GtkWidget* dialog, const std::string& text) {
        auto done = run_child({"xdotool", "windowfocus", "--sync", std::to_string(xid_of(dialog)), "type", "--delay", "5",
                               text});
        ASSERT_TRUE(done.exited && done.status == 0) << done.err;
    }

    // Starts a call that waits on a dialog; its outcome lands in window.__answer.
    void start_call(const std::string& expression) {
        start_page_script(window.view, "window.__answer = undefined; (" + expression +
                                           ").then(v => { window.__answer = {ok: true, v}; },"
                                           " e => { window.__answer = {ok: false, e, type: typeof e}; });");
    }

    Json answer() {
        std::string got;
        pump_until([&] {
            got = js("return window.__answer === undefined ? null : window.__answer;");
            return got != "null";
        });
        return Json::parse(got, nullptr, false);
    }
};

}  // namespace

TEST_F(WindowTest, PageLoadsOverTheSchemeWithTheBridge) {
    EXPECT_EQ(js("return location.href;"), "\"vantrove://app/index.html\"");
    EXPECT_EQ(js("const s = window.__VANTROVE_SHELL__;"
                 "return [typeof s.invoke, typeof s.open, typeof s.save, Object.isFrozen(s),"
                 " document.querySelectorAll('script').length, document.styleSheets.length];"),
              "[\"function\",\"function\",\"function\",true,1,1]");
    // The page itself started and asked the back end for the volumes.
    EXPECT_TRUE(pump_until([&] { return js("return document.querySelector('#app').children.length > 0;") == "true"; }));
    const Json served = Json::parse(js(
        "const out = {};"
        "for (const p of ['/index.html', '/style.css', '/app.js', '/missing.js']) {"
        "  const r = await fetch(p);"
        "  out[p] = [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),"
        "            (await r.text()).slice(0, 15)];"
        "}"
        "return out;"));
    const std::string csp = std::string(ui_assets::content_security_policy());
    EXPECT_EQ(served["/index.html"], Json({200, "text/html; charset=utf-8", csp, "<!doctype html>"}));
    EXPECT_EQ(served["/style.css"][1], "text/css");
    EXPECT_EQ(served["/style.css"][2], csp);
    EXPECT_EQ(served["/app.js"][1], "text/javascript");
    EXPECT_EQ(served["/missing.js"], Json({200, "text/html; charset=utf-8", csp, "<!doctype html>"}))
        << "a missing asset is answered with the page";
    // The policy holds: an injected inline handler does not run.
    EXPECT_EQ(js("window.__ran = false;"
                 "const img = document.createElement('img');"
                 "img.setAttribute('onerror', 'window.__ran = true');"
                 "const failed = new Promise(r => img.addEventListener('error', r));"
                 "img.src = 'data:,x'; document.body.appendChild(img); await failed;"
                 "return window.__ran;"),
              "false");
}

TEST_F(WindowTest, CommandsAnswerWithValuesOrPlainErrorTexts) {
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('stop_scan', {scanId: 'scan-1'});"), "null");
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('get_default_file_icon', {extension: '...'});"),
              "null");
    const std::string rejected =
        "try { await window.__VANTROVE_SHELL__.invoke(NAME, ARGS); return 'resolved'; }"
        " catch (e) { return [typeof e, e]; }";
    auto call = [&](const std::string& name, const std::string& args) {
        std::string body = rejected;
        body.replace(body.find("NAME"), 4, name);
        body.replace(body.find("ARGS"), 4, args);
        return js(body);
    };
    EXPECT_EQ(call("'format_disk'", "{}"), "[\"string\",\"command format_disk not found\"]");
    EXPECT_EQ(call("'get_scan_progress'", "{}"),
              "[\"string\",\"command get_scan_progress missing required key scanId\"]");
    EXPECT_EQ(call("'get_scan_progress'", "{scanId: 7}"),
              "[\"string\",\"invalid args `scanId` for command `get_scan_progress`: invalid type: integer `7`, "
              "expected a string\"]");
    EXPECT_EQ(call("'get_scan_progress'", "{scanId: 'scan-404'}"), "[\"string\",\"Scan result not found: scan-404\"]");
    // Payloads the bridge would never send, posted straight to the handler: the
    // envelope comes back as the message of the rejection.
    const std::string raw = "const raw = (p) => window.webkit.messageHandlers.vantrove.postMessage(p)"
                            "  .then((v) => ['resolved', v], (e) => e.message);";
    EXPECT_EQ(js(raw + "return await raw('not json');"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"invalid payload for command (none): the call is not JSON\\\"}\"");
    EXPECT_EQ(js(raw + "return await raw({cmd: 'stop_scan'});"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"invalid payload for command (none): the call is not a JSON text\\\"}\"");
    EXPECT_EQ(js(raw + "return await raw('{\"cmd\":\"stop_scan\",\"args\":[1]}');"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"invalid payload for command stop_scan: `args` must be a JSON object\\\"}\"");
    // Replies come back in the order the calls were made.
    EXPECT_EQ(js("const order = []; const calls = [];"
                 "for (let i = 0; i < 40; i++) calls.push(window.__VANTROVE_SHELL__"
                 "  .invoke(i % 3 ? 'stop_scan' : 'get_scan_progress', {scanId: 'scan-' + i})"
                 "  .then(() => order.push(i), () => order.push(i)));"
                 "await Promise.all(calls);"
                 "return order.every((v, i) => v === i) && order.length === 40;"),
              "true");
}

// Replies as large as a result page's (hundreds of kilobytes, Latin-1 and wider
// text), many in a row and several in flight: each arrives whole, in order, and the
// window answers on.
TEST_F(WindowTest, LargeRepliesArriveWhole) {
    EXPECT_EQ(js("const whole = [];"
                 "for (let round = 0; round < 8; round++) {"
                 "  const calls = [];"
                 "  for (let i = 0; i < 6; i++) {"
                 "    const name = (i % 2 ? 'x' : '\u00e9').repeat(200000 + 50000 * i) + round;"
                 "    calls.push(window.__VANTROVE_SHELL__.invoke(name, {})"
                 "      .then(() => false, (e) => e === `command ${name} not found`));"
                 "  }"
                 "  whole.push(...await Promise.all(calls));"
                 "}"
                 "return [whole.length, whole.every((w) => w)];"),
              "[48,true]");
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('stop_scan', {scanId: 'scan-1'});"), "null");
}

// The script context each call to the bridge arrives in, watched from WebKit's side
// of the signal (an emission hook runs before the bridge's handler) with a weak
// reference: `gone` once nothing holds it any more.
class ScriptContextWatch {
public:
    struct Seen {
        JSCContext* context;
        bool gone = false;
    };

    ScriptContextWatch() {
        signal_ = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
        hook_ = g_signal_add_emission_hook(signal_, 0, on_message, this, nullptr);
    }

    ~ScriptContextWatch() {
        g_signal_remove_emission_hook(signal_, hook_);
        for (auto& s : seen_)
            if (!s.gone) g_object_weak_unref(G_OBJECT(s.context), on_gone, &s);
    }

    // The contexts of the calls so far, one per call in arrival order.
    std::vector<const Seen*> calls() const { return calls_; }

private:
    static gboolean on_message(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
        auto* self = static_cast<ScriptContextWatch*>(data);
        if (n < 2) return TRUE;
        JSCContext* context = jsc_value_get_context(JSC_VALUE(g_value_get_object(&values[1])));
        auto same = std::find_if(self->seen_.begin(), self->seen_.end(),
                                 [&](const Seen& s) { return !s.gone && s.context == context; });
        if (same == self->seen_.end()) {
            same = self->seen_.insert(self->seen_.end(), Seen{context});
            g_object_weak_ref(G_OBJECT(context), on_gone, &*same);
        }
        self->calls_.push_back(&*same);
        return TRUE;
    }

    static void on_gone(gpointer data, GObject*) { static_cast<Seen*>(data)->gone = true; }

    guint signal_ = 0;
    gulong hook_ = 0;
    std::list<Seen> seen_;
    std::vector<const Seen*> calls_;
};

// WebKit reads a reply in a script context of its own, which it drops after ten
// seconds without messages and then makes anew. A call still waiting then (a long
// command, a dialog left open) must not hold the context it came in and answer in
// it: read across two contexts, the answer broke WebKit's allocator and ended the
// window. Whatever keeps a call waiting, nothing of WebKit's script world is kept,
// and the answer still arrives.
TEST_F(WindowTest, WaitingCallsKeepNoScriptContext) {
    struct Case {
        const char* name;
        std::function<void(WindowTest&)> hold;     // keeps the call made next waiting
        const char* call;
        std::function<void(WindowTest&)> release;  // lets it be answered
        Json expected;
    };
    std::promise<void> unblock;
    const std::shared_future<void> unblocked = unblock.get_future().share();
    std::atomic<bool> worker_held{false};
    const Case cases[] = {
        {"a dialog left open", [](WindowTest&) {}, "window.confirm('Keep waiting?')",
         [](WindowTest& t) {
             GtkWidget* dialog = t.wait_dialog();
             ASSERT_NE(dialog, nullptr);
             gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
         },
         Json{{"ok", true}, {"v", true}}},
        {"a command behind a busy worker",
         // The worker is held inside the reply of a call of the test's own.
         [&](WindowTest& t) {
             t.queue->post(R"({"cmd":"stop_scan","args":{"scanId":"held"}})", [&, unblocked](std::string) {
                 worker_held = true;
                 unblocked.wait();
             });
             ASSERT_TRUE(pump_until([&] { return worker_held.load(); }));
         },
         "window.__VANTROVE_SHELL__.invoke('get_scan_progress', {scanId: 'scan-404'})",
         [&](WindowTest&) { unblock.set_value(); },
         Json{{"ok", false}, {"e", "Scan result not found: scan-404"}, {"type", "string"}}},
    };
    for (const auto& c : cases) {
        ScriptContextWatch watch;
        c.hold(*this);
        start_call(c.call);
        // A call answered at once, made after the waiting one: once its answer is in,
        // the bridge has long returned from the waiting call's message.
        EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('dialog_confirm', []).catch((e) => e);"),
                  "\"invalid payload for command dialog_confirm: `args` must be a JSON object\"")
            << c.name;
        const auto calls = watch.calls();
        ASSERT_GE(calls.size(), 2u) << c.name;
        EXPECT_TRUE(calls.front()->gone) << c.name << ": the waiting call's script context is still held";
        c.release(*this);
        EXPECT_EQ(answer(), c.expected) << c.name;
    }
}

// The window closes while a command runs: its reply, made on the worker after the
// bridge has gone, is still answered and let go on the window's thread (WebKit makes
// a script value for a reply let go unanswered), once the loop runs again.
TEST_F(WindowTest, AReplyOutlivingTheBridgeIsLetGoOnTheWindowThread) {
    WorkerHold hold(*queue);
    ASSERT_TRUE(hold.held());
    start_call("window.__VANTROVE_SHELL__.invoke('get_scan_progress', {scanId: 'scan-404'})");
    // Answered at once, made after the call above: the bridge has taken that one.
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('dialog_confirm', []).catch((e) => e);"),
              "\"invalid payload for command dialog_confirm: `args` must be a JSON object\"");

    // A call of the test's own after the page's: once it has run, the worker has
    // answered the page's call and let go of everything that call held.
    std::atomic<bool> after{false};
    queue->post(R"({"cmd":"stop_scan","args":{"scanId":"after"}})", [&](std::string) { after = true; });

    gtk_widget_destroy(GTK_WIDGET(window.window));
    window.window = nullptr;
    window.bridge.reset();
    hold.release();
    ASSERT_TRUE(pump_until([&] { return after.load(); }));
    ASSERT_TRUE(queue->close(std::chrono::milliseconds(WAIT_MS)));
    queue.reset();
    EXPECT_EQ(script_calls().off_window_thread, std::vector<std::string>{});
    EXPECT_TRUE(pump_until([] { const auto c = script_calls(); return c.reply_unrefs == c.reply_refs; }))
        << "a reply was never let go";
    EXPECT_EQ(script_calls().off_window_thread, std::vector<std::string>{});
}

TEST_F(WindowTest, ConfirmIsAnsweredByTheRealDialog) {
    // The question is shown as text, never as markup or a format.
    const std::string question = "Delete <b>session</b> %s %n & \"quoted\"?";
    struct Case {
        const char* name;
        std::function<void(WindowTest&, GtkWidget*)> answer;
        Json expected;
    };
    const Case cases[] = {
        {"yes", [](WindowTest& t, GtkWidget* d) { t.press(d, {"alt+y"}); }, Json{{"ok", true}, {"v", true}}},
        {"no", [](WindowTest& t, GtkWidget* d) { t.press(d, {"alt+n"}); }, Json{{"ok", true}, {"v", false}}},
        {"closed", [](WindowTest&, GtkWidget* d) { request_close(xid_of(d)); }, Json{{"ok", true}, {"v", false}}},
    };
    for (const auto& c : cases) {
        start_call("window.confirm(" + Json(question).dump() + ")");
        GtkWidget* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(dialog));
        gchar* text = nullptr;
        gboolean markup = TRUE;
        g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
        EXPECT_EQ(std::string(text ? text : ""), question) << c.name;
        EXPECT_FALSE(markup);
        g_free(text);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window.window);
        c.answer(*this, dialog);
        EXPECT_EQ(answer(), c.expected) << c.name;
        EXPECT_TRUE(pump_until([&] { return open_dialogs(GTK_WIDGET(window.window)).empty(); }));
    }
}

TEST_F(WindowTest, SaveDialogAnswersTheTypedPathWithItsExtension) {
    char pattern[] = "/tmp/vtr-dialog-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    start_call("window.__VANTROVE_SHELL__.save({title: 'Export scan report', defaultPath: 'vantrove-report',"
               " filters: [{name: 'CSV report', extensions: ['csv']}]})");
    GtkWidget* dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER(dialog));
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog)));
    // Select the suggested name and type a full path in its place, as a user may.
    press(dialog, {"ctrl+a"});
    type_text(dialog, dir + "/typed-name");
    press(dialog, {"Return"});
    EXPECT_EQ(answer(), Json({{"ok", true}, {"v", dir + "/typed-name.csv"}}));

    // Cancelled: null.
    start_call("window.__VANTROVE_SHELL__.open({title: 'Select a disk image file', directory: false,"
               " filters: [{name: 'Disk images', extensions: ['img']}]})");
    dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr);
    press(dialog, {"Escape"});
    EXPECT_EQ(answer(), Json({{"ok", true}, {"v", nullptr}}));

    // A chosen path that is not UTF-8 is refused, not altered.
    const std::string odd = dir + "/disk-\xFF.img";
    std::ofstream(odd) << "x";
    start_call("window.__VANTROVE_SHELL__.open({title: 'Select a disk image file', directory: false, filters: []})");
    dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), odd.c_str()));
    ASSERT_TRUE(pump_until([&] {
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool selected = chosen && std::string(chosen) == odd;
        g_free(chosen);
        return selected;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(answer(), Json({{"ok", false},
                              {"type", "string"},
                              {"e", "The chosen path is not valid UTF-8, so it cannot be used unchanged; rename it "
                                    "or choose another"}}));
    fs::remove_all(dir);
}

TEST_F(WindowTest, OnlyThePageLoadsAndNoWindowOpens) {
    // Every navigation the view is asked for, seen before the shell decides.
    static std::vector<std::string> asked;
    asked.clear();
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
            auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
            if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                asked.push_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
            }
            return TRUE;
        },
        nullptr, nullptr);
    static int created = 0;
    g_signal_connect(window.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         ++created;
                         return nullptr;
                     }),
                     nullptr);

    EXPECT_EQ(js("return window.open('vantrove://app/index.html') === null;"), "true");
    auto was_asked = [&](const std::string& uri) {
        return pump_until([&] { return std::find(asked.begin(), asked.end(), uri) != asked.end(); });
    };
    // A link the page follows, and a file handed to the view (as a drop does).
    start_page_script(window.view, "location.href = 'https://kestrane.example/vantrove';");
    ASSERT_TRUE(was_asked("https://kestrane.example/vantrove"));
    webkit_web_view_load_uri(window.view, "file:///etc/hostname");
    ASSERT_TRUE(was_asked("file:///etc/hostname"));
    // One more round trip through the view, then the page is still the page.
    EXPECT_EQ(js("return await window.__VANTROVE_SHELL__.invoke('stop_scan', {scanId: 'x'});"), "null");
    EXPECT_STREQ(webkit_web_view_get_uri(window.view), "vantrove://app/index.html");
    EXPECT_EQ(js("return location.href;"), "\"vantrove://app/index.html\"");
    g_signal_remove_emission_hook(signal, hook);
}

TEST_F(WindowTest, SizeCentreAndMinimum) {
    GtkWidget* top = GTK_WIDGET(window.window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(top); }));
    int width = 0, height = 0;
    ASSERT_TRUE(pump_until([&] {
        gtk_window_get_size(window.window, &width, &height);
        return width == 1000 && height == 680;
    })) << width << "x" << height;
    int x = -1, y = -1;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    EXPECT_EQ(x, (1280 - 1000) / 2);
    EXPECT_EQ(y, (800 - 680) / 2);
    EXPECT_EQ(gtk_window_get_title(window.window), std::string("Vantrove"));
    GList* icons = gtk_window_get_icon_list(window.window);
    EXPECT_EQ(g_list_length(icons), 3u);
    g_list_free(icons);
    // The minimum goes to the window manager with the window's size hints, and a
    // request to shrink below it stops at 900 by 620.
    auto hints = run_child({"xprop", "-id", std::to_string(xid_of(top)), "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.out.find("minimum size: 900 by 620"), std::string::npos) << hints.out << hints.err;
    gtk_window_resize(window.window, 400, 300);
    EXPECT_TRUE(pump_until([&] {
        gtk_window_get_size(window.window, &width, &height);
        return width == 900 && height == 620;
    })) << width << "x" << height;
}

TEST_F(WindowTest, CommandsFromAnyOtherDocumentAreRefused) {
    // The navigation policy keeps other documents out of the view; the handler must
    // refuse them on its own too (a document that got in still sees the handler).
    // The shell's policy handler is set aside to let each one in.
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    int blocked = 0;
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    for (gulong id; (id = g_signal_handler_find(window.view, match, policy, 0, nullptr, nullptr, nullptr)) != 0; ++blocked)
        g_signal_handler_block(window.view, id);
    ASSERT_GT(blocked, 0);
    char pattern[] = "/tmp/vtr-other-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/other.html") << "<!doctype html><title>other</title><p>other";
    struct Case {
        std::string uri;   // the document's address as the view reports it
        bool as_html;      // loaded as text under that address instead of fetched
    };
    const Case cases[] = {
        {"file://" + dir + "/other.html", false},
        {"https://kestrane.example/vantrove", true},
        {"vantrove://application/index.html", true},
        {"about:blank", true},
    };
    const std::string refused = app::error_envelope("Commands are accepted only from the Vantrove page");
    for (const auto& c : cases) {
        const int before = loads_finished;
        if (c.as_html) webkit_web_view_load_html(window.view, "<!doctype html><p>other", c.uri.c_str());
        else webkit_web_view_load_uri(window.view, c.uri.c_str());
        ASSERT_TRUE(pump_until([&] { return loads_finished > before; })) << c.uri;
        ASSERT_STREQ(webkit_web_view_get_uri(window.view), c.uri.c_str());
        // The bridge script is not there; the handler is, and answers every call
        // with the refusal: an ordinary command and a dialog alike, and no dialog opens.
        EXPECT_EQ(js("return typeof window.__VANTROVE_SHELL__;"), "\"undefined\"") << c.uri;
        const Json answers = Json::parse(js(
            "const post = (call) => window.webkit.messageHandlers.vantrove.postMessage(JSON.stringify(call))"
            "  .then((v) => ['resolved', v], (e) => e.message);"
            "return [await post({cmd: 'stop_scan', args: {scanId: 'scan-1'}}),"
            "        await post({cmd: 'list_recovery_volumes', args: {}}),"
            "        await post({cmd: 'dialog_confirm', args: {message: 'Run?'}})];"),
            nullptr, false);
        EXPECT_EQ(answers, Json({refused, refused, refused})) << c.uri;
        EXPECT_TRUE(open_dialogs(GTK_WIDGET(window.window)).empty()) << c.uri;
    }
    // Back on the page, the same call is run.
    const int before = loads_finished;
    webkit_web_view_load_uri(window.view, "vantrove://app/index.html");
    ASSERT_TRUE(pump_until([&] { return loads_finished > before; }));
    EXPECT_EQ(js("return await window.webkit.messageHandlers.vantrove.postMessage("
                 "JSON.stringify({cmd: 'stop_scan', args: {scanId: 'scan-1'}})).then((v) => ['resolved', v],"
                 " (e) => e.message);"),
              Json(R"({"ok":true,"value":null})").dump());
    fs::remove_all(dir);
}

// The web view draws its scroll bars over the content (a browser gives them room of
// their own): scrolled to its end, the last row of a long list must be clear of the
// sideways scroll bar and take a click on its tick box.
TEST_F(WindowTest, TheLastRowOfALongListTakesAClickBesideTheSidewaysScrollBar) {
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
