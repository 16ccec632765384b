// The maker's web service in the real window: a loopback stand-in (libsoup, on this
// test's main loop) sees what the page sends. Without a base nothing reaches it and
// the view loads only its own resources across start-up, a scan, a recovery and the
// About dialog; with one, the program reads the
// configuration from the vantrove://app origin, sends "app.start" from inside the
// window, and keeps the install id across a restart. A refused base is named on
// standard error before anything else happens.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/embedded_assets.h"
#include "assets/service_base.h"
#include "commands/command_queue.h"
#include "core/app_state.h"
#include "shell/shell_window.h"
#include "shell/window_harness.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Answers GET {base}/config with `config_body` and records every request; CORS for
// whichever origin asks.
class TestService {
public:
    struct Request {
        std::string method, path, origin, body;
    };

    TestService() {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, "/api", on_request, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            if (error) g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~TestService() { g_object_unref(server_); }

    bool ok() const { return port_ > 0; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
    std::vector<Request> requests;
    std::string config_body = "{}";

    std::vector<Json> events(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& r : requests) {
            if (r.method != "POST") continue;
            Json e = Json::parse(r.body, nullptr, false);
            if (e.is_object() && e.value("type", "") == type) out.push_back(e);
        }
        return out;
    }

    size_t config_gets() const {
        size_t n = 0;
        for (const auto& r : requests) n += (r.method == "GET" && r.path == "/api/config") ? 1 : 0;
        return n;
    }

private:
    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_ptr) {
        auto* self = static_cast<TestService*>(self_ptr);
        SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
        const char* origin = soup_message_headers_get_one(in, "Origin");
        Request r{soup_server_message_get_method(msg), path, origin ? origin : "", ""};
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        if (data) r.body.assign(data, size);
        g_bytes_unref(body);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Access-Control-Allow-Origin", origin ? origin : "*");
        soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        soup_message_headers_replace(out, "Access-Control-Allow-Headers", "Content-Type");
        if (r.method == "GET" && r.path == "/api/config") {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, self->config_body.data(),
                                             self->config_body.size());
        } else {
            soup_server_message_set_status(msg, 204, nullptr);
        }
        self->requests.push_back(std::move(r));
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
};

std::string make_temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("vtr-") + tag + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

class ServiceWindow : public DisplaySuite {
public:
    void SetUp() override {
        ASSERT_TRUE(display->ok()) << "Xvfb did not start";
        ASSERT_TRUE(gtk_ok);
        ASSERT_TRUE(service.ok()) << "the test service could not listen";
        data_dir = make_temp_dir("svc");
        ASSERT_FALSE(data_dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }

    TestService service;
    std::string data_dir;
};

// Starts the program, waits for what `arrived` says, and closes its window.
void run_program_until(const std::vector<std::string>& env, const std::function<bool()>& arrived) {
    Child program({VTR_PROGRAM}, env);
    EXPECT_TRUE(pump_until(arrived)) << "the service never saw what it waited for";
    auto found = run_child({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vantrove$"});
    ASSERT_TRUE(found.exited && found.status == 0) << found.err;
    request_close(std::stoul(found.out.substr(0, found.out.find('\n')), nullptr, 0));
    const auto code = program.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST_F(ServiceWindow, ConfiguredProgramReadsTheConfigurationAndKeepsItsInstallIdAcrossARestart) {
    const std::vector<std::string> env = {"VTR_SERVICE_BASE=" + service.base(), "XDG_DATA_HOME=" + data_dir,
                                          "HOME=" + data_dir, "APPDATA"};
    for (size_t run = 1; run <= 2; ++run) {
        run_program_until(env, [&] { return service.events("app.start").size() == run && service.config_gets() == run; });
        // The configuration request and the events come from the page's own origin.
        for (const auto& r : service.requests) EXPECT_EQ(r.origin, "vantrove://app") << r.method << " " << r.path;
    }
    const auto starts = service.events("app.start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["details"], Json({{"installId", starts[0]["details"]["installId"]}, {"inShell", true}}));
    EXPECT_EQ(starts[0]["appVersion"], "1.0.0");
    const std::string install_id = starts[0]["details"]["installId"];
    EXPECT_EQ(install_id.size(), 36u) << install_id;
    EXPECT_EQ(starts[1]["details"]["installId"], install_id) << "the install id outlives the program";
    EXPECT_NE(starts[1]["sessionId"], starts[0]["sessionId"]);
    EXPECT_TRUE(fs::is_directory(fs::path(data_dir) / "vantrove" / "webview"));
}

// The page's own flow, as a user clicks it: an image probed, a quick scan, one file
// recovered into `work`.
void scan_and_recover(WebKitWebView* view, GtkWindow* window, const fs::path& work) {
    const fs::path image = fs::path(VTR_FIXTURE_DIR) / "ntfs-basic.img";
    ASSERT_TRUE(fs::exists(image)) << image << " is not built (fixtures need root)";
    auto js = [&](const std::string& body) { return run_page_script(view, body); };
    auto status_matches = [&](const std::string& pattern) {
        return pump_until([&] {
            return js("const s = document.querySelector('#status .status-message');"
                      "return !!s && /" + pattern + "/.test(s.textContent);") == "true";
        });
    };
    js("document.getElementById('open-image').click(); return 0;");
    ASSERT_TRUE(answer_file_chooser(window, image.string()));
    ASSERT_TRUE(status_matches("^Found \\d+ volumes in the image"));
    js("document.querySelector('#drive-grid .drive-tile.selected').click(); return 0;");
    ASSERT_TRUE(status_matches("^Scan complete"));
    js("document.getElementById('group-by-type').click(); return 0;");
    ASSERT_TRUE(pump_until([&] { return js("return !!document.querySelector('#results-body tr.file-row input[type=checkbox]');") == "true"; }));
    js("document.querySelector('#results-body tr.file-row input[type=checkbox]').click();"
       "document.getElementById('recover').click(); return 0;");
    const fs::path out = work / "recovered";
    fs::create_directories(out);
    ASSERT_TRUE(answer_file_chooser(window, out.string()));
    ASSERT_TRUE(status_matches("^Recovered 1 files$"));
}

TEST_F(ServiceWindow, WithoutABaseNothingIsSentAndOnlyThePagesOwnResourcesLoad) {
    ::setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
    app::AppState state;
    auto queue = app::CommandQueue::start(state);
    ASSERT_TRUE(queue);
    auto made = shell::create_shell_window(**queue);
    ASSERT_TRUE(made) << made.error();
    std::vector<std::string> loaded;
    g_signal_connect(made->view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer out) {
                         static_cast<std::vector<std::string>*>(out)->push_back(webkit_web_resource_get_uri(resource));
                     }),
                     &loaded);
    gtk_widget_show_all(GTK_WIDGET(made->window));
    WebKitWebView* view = made->view;
    auto js = [&](const std::string& body) { return run_page_script(view, body); };
    ASSERT_TRUE(pump_until([&] {
        return js("const s = document.querySelector('#status .status-message');"
                  "return !!s && /^Detected \\d+ volumes$|failed/i.test(s.textContent);") == "true";
    }));
    EXPECT_EQ(js("return window.__VANTROVE_SHELL__.serviceBase;"), "\"\"");
    scan_and_recover(view, made->window, fs::path(data_dir));
    // Help and About, as the user opens them; the support block shows the defaults.
    js("document.getElementById('help-button').click(); document.getElementById('help-about').click(); return 0;");
    EXPECT_EQ(js("return document.querySelector('#about-support .about-support-email').textContent;"),
              "\"support@kestrane.example\"");
    EXPECT_EQ(js("return localStorage.length;"), "0");
    EXPECT_EQ(js("return /No mock for/.test(document.body.textContent);"), "false");
    EXPECT_TRUE(service.requests.empty());
    ASSERT_FALSE(loaded.empty());
    for (const auto& uri : loaded)
        EXPECT_TRUE(uri.starts_with("vantrove://app/") || uri.starts_with("data:") || uri.starts_with("blob:")) << uri;
    gtk_widget_destroy(GTK_WIDGET(made->window));
    made->bridge.reset();
    (*queue)->close(std::chrono::milliseconds(WAIT_MS));
    EXPECT_FALSE(fs::exists(fs::path(data_dir) / "vantrove" / "webview")) << "nothing is kept without a service";
}

TEST_F(ServiceWindow, WithABaseThePolicyNamesItsOriginAndTheBridgeItsBase) {
    app::AppState state;
    auto queue = app::CommandQueue::start(state);
    ASSERT_TRUE(queue);
    service.config_body = R"({"support":{"email":"served@kestrane.example"}})";
    auto base = ui_assets::parse_service_base(service.base());
    ASSERT_TRUE(base && *base);
    auto made = shell::create_shell_window(**queue, shell::WebService{**base, fs::path(data_dir) / "webview"});
    ASSERT_TRUE(made) << made.error();
    gtk_widget_show_all(GTK_WIDGET(made->window));
    WebKitWebView* view = made->view;
    auto js = [&](const std::string& body) { return run_page_script(view, body); };
    ASSERT_TRUE(pump_until([&] { return service.config_gets() == 1 && !service.events("app.start").empty(); }));
    EXPECT_EQ(js("return window.__VANTROVE_SHELL__.serviceBase;"), Json(service.base()).dump());
    EXPECT_EQ(js("'use strict'; try { window.__VANTROVE_SHELL__.serviceBase = 'x'; } catch { } "
                 "return window.__VANTROVE_SHELL__.serviceBase;"),
              Json(service.base()).dump())
        << "the base is read-only";
    const std::string origin = (*base)->origin;
    EXPECT_EQ(js("return (await fetch('/index.html')).headers.get('content-security-policy');"),
              Json(ui_assets::content_security_policy(origin)).dump());
    EXPECT_TRUE(pump_until([&] {
        return js("return document.querySelector('#about-support .about-support-email')?.textContent;") ==
               "\"served@kestrane.example\"";
    }));
    EXPECT_EQ(service.events("app.start")[0]["details"]["inShell"], true);
    gtk_widget_destroy(GTK_WIDGET(made->window));
    made->bridge.reset();
    (*queue)->close(std::chrono::milliseconds(WAIT_MS));
}

// No display is needed: the base is read, and a refused one named, before the
// program looks for one.
TEST(ServiceBase, TheProgramNamesARefusedBaseFirst) {
    struct Case {
        const char* base;
        const char* line;  // nullptr: no line
    };
    const Case cases[] = {
        {"http://kestrane.example/api", "service base ignored: http is allowed only for a loopback host\n"},
        {"https://kestrane.example/v1", "service base ignored: its path must end in \"/api\"\n"},
        {"not an address", "service base ignored: it holds white space, a control character or a character not allowed in an address\n"},
        {"https://kestrane.example/api", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto run = run_child({VTR_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY", std::string("VTR_SERVICE_BASE=") + c.base});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 101);
        const std::string expected = std::string(c.line ? c.line : "") + "failed to run Vantrove: ";
        EXPECT_TRUE(run.err.starts_with(expected)) << c.base << ": " << run.err;
    }
}

}  // namespace
