// vtr-page-host: a test-only stand-in for the desktop window, so a browser can drive
// the real page against the real back end. It serves the page's embedded asset
// table over HTTP on 127.0.0.1, hands each {cmd,args} posted to /invoke to the same
// serial command queue and dispatcher the window uses, and answers the native dialog
// requests from answers the test queues. Everything else under /control/ lets the
// test see the calls made and hold replies back to stage races.
//
//   vtr-page-host [--port N]      prints "PORT <n>" on its first line when listening
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/embedded_assets.h"
#include "assets/service_base.h"
#include "core/app_state.h"
#include "core/recovery_history.h"
#include "commands/command_queue.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// What the test has told the host, and what the host has seen.
struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Json> dialog_answers;  // next answers of dialog_open / dialog_save / dialog_confirm
    int dialogs_waiting = 0;
    Json calls = Json::array();       // every /invoke call: cmd, args, start and end times
    size_t log_base = 0;              // calls before this one were cleared from the log the test sees
    bool hold = false;                // while set, replies wait in arrival order
    uint64_t next_reply = 0;          // numbers replies in the order the queue answered them
    uint64_t released_up_to = 0;      // replies numbered below this may be sent
    uint64_t held = 0;                // replies waiting now
    std::string service_origin;       // the web service the page is given, for the policy header
};

Control control;
vtr::app::AppState app_state;
std::unique_ptr<vtr::app::CommandQueue> queue;

// A dialog request waits until the test queues its answer, so a test can act while
// the dialog is "open" and answer it later.
std::string answer_dialog(const std::string& cmd, const Json& args) {
    std::unique_lock lock(control.mutex);
    control.calls.push_back({{"cmd", cmd}, {"args", args}, {"start", now_ms()}});
    const size_t at = control.calls.size() - 1;
    ++control.dialogs_waiting;
    control.changed.notify_all();
    const bool got = control.changed.wait_for(lock, std::chrono::minutes(5), [] { return !control.dialog_answers.empty(); });
    --control.dialogs_waiting;
    Json value = nullptr;
    if (got) {
        value = control.dialog_answers.front();
        control.dialog_answers.pop_front();
    }
    control.calls[at]["end"] = now_ms();
    control.calls[at]["answer"] = value;
    return Json{{"ok", true}, {"value", value}}.dump();
}

std::string run_command(const std::string& body) {
    Json payload = Json::parse(body, nullptr, false);
    std::string cmd;
    Json args = Json::object();
    if (payload.is_object() && payload.contains("cmd") && payload["cmd"].is_string()) {
        cmd = payload["cmd"].get<std::string>();
        if (payload.contains("args")) args = payload["args"];
    }
    if (cmd == "dialog_open" || cmd == "dialog_save" || cmd == "dialog_confirm") return answer_dialog(cmd, args);
    // The window's record of this run's recoveries, as a page loaded anew reads it.
    if (cmd == "page_recoveries") return "{\"ok\":true,\"value\":" + vtr::app::recovery_history_json(app_state) + "}";

    size_t at;
    {
        std::lock_guard lock(control.mutex);
        control.calls.push_back({{"cmd", cmd}, {"args", args}, {"start", now_ms()}});
        at = control.calls.size() - 1;
    }
    std::mutex m;
    std::condition_variable done;
    std::optional<std::string> reply;
    queue->post(body, [&](std::string text) {
        std::lock_guard lock(m);
        reply = std::move(text);
        done.notify_all();
    });
    {
        std::unique_lock lock(m);
        done.wait(lock, [&] { return reply.has_value(); });
    }
    std::unique_lock lock(control.mutex);
    const uint64_t number = control.next_reply++;
    control.calls[at]["end"] = now_ms();
    if (control.hold) {
        ++control.held;
        control.changed.notify_all();
        control.changed.wait(lock, [&] { return number < control.released_up_to || !control.hold; });
        --control.held;
    }
    control.changed.notify_all();
    return *reply;
}

std::string control_request(const std::string& path, const std::string& body) {
    const Json in = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
    std::lock_guard lock(control.mutex);
    if (path == "/control/dialog") {
        control.dialog_answers.push_back(in.contains("value") ? in["value"] : Json(nullptr));
    } else if (path == "/control/hold") {
        control.hold = true;
        control.released_up_to = control.next_reply;
    } else if (path == "/control/release-one") {
        ++control.released_up_to;
    } else if (path == "/control/release-all") {
        control.hold = false;
    } else if (path == "/control/service-base") {
        // The page's files are then served with the policy the window gives a page
        // that has this web service: the test injects the same base into the bridge.
        auto parsed = vtr::ui_assets::parse_service_base(
            in.is_object() && in.contains("base") && in["base"].is_string() ? in["base"].get<std::string>() : std::string());
        control.service_origin = parsed && *parsed ? (*parsed)->origin : std::string();
    } else if (path == "/control/clear-log") {
        // Calls still running keep their place in the list: they are only hidden.
        control.log_base = control.calls.size();
    }
    control.changed.notify_all();
    Json shown = Json::array();
    for (size_t i = control.log_base; i < control.calls.size(); ++i) shown.push_back(control.calls[i]);
    return Json{{"calls", shown}, {"dialogsWaiting", control.dialogs_waiting}, {"held", control.held},
                {"hold", control.hold}, {"serviceOrigin", control.service_origin}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool read_request(int fd, std::string& method, std::string& path, std::string& body) {
    std::string data;
    char buf[65536];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        header_end = data.find("\r\n\r\n");
        if (data.size() > (1u << 20) && header_end == std::string::npos) return false;
    }
    const std::string head = data.substr(0, header_end);
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    method = head.substr(0, sp1);
    path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (const size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    size_t length = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const size_t colon = head.find(':', at);
        std::string name = head.substr(at + 2, colon == std::string::npos ? 0 : colon - at - 2);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length") length = std::strtoull(head.c_str() + colon + 1, nullptr, 10);
    }
    body = data.substr(header_end + 4);
    while (body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        body.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void send_all(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void respond(int fd, int status, const std::string& mime, const std::string& body, bool with_csp) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") + "\r\n";
    head += "Content-Type: " + mime + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n";
    if (with_csp) {
        std::string origin;
        {
            std::lock_guard lock(control.mutex);
            origin = control.service_origin;
        }
        head += "Content-Security-Policy: " + vtr::ui_assets::content_security_policy(origin) + "\r\n";
    }
    send_all(fd, head + "\r\n" + body);
}

void serve(int fd) {
    std::string method, path, body;
    if (read_request(fd, method, path, body)) {
        if (method == "POST" && path == "/invoke") {
            respond(fd, 200, "application/json", run_command(body), false);
        } else if (path.rfind("/control/", 0) == 0) {
            respond(fd, 200, "application/json", control_request(path, body), false);
        } else if (path == "/__bridge.js") {
            respond(fd, 200, "text/javascript", vtr::ui_assets::embedded_bridge_script(), false);
        } else if (auto asset = vtr::ui_assets::serve_asset(path)) {
            respond(fd, 200, asset->mime, asset->bytes, true);
        } else {
            respond(fd, 404, "text/plain", "not found", false);
        }
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "vtr-page-host: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    auto started = vtr::app::CommandQueue::start(app_state);
    if (!started) {
        std::fprintf(stderr, "vtr-page-host: %s\n", started.error().c_str());
        return 1;
    }
    queue = std::move(*started);
    std::printf("PORT %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
