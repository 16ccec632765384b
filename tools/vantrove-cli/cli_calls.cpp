#include "cli_calls.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "disk/read_hook.h"
#include "ntfs_scan/pass_timing.h"
#include "records/json.h"
#include "sessions/session_store.h"
#include "windows_sources/snapshot_copies.h"

namespace vtr::cli {

using nlohmann::ordered_json;

namespace {

// Replaces "$N" inside every string of `value` by the text of reply N, when that reply
// is a JSON string.
void substitute_replies(ordered_json& value, const std::vector<ordered_json>& replies) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (size_t i = replies.size(); i-- > 0;) {
            if (!replies[i].is_string()) continue;
            std::string marker = "$";  // appended: "$" + text makes GCC 12 warn falsely (-Wrestrict)
            marker += std::to_string(i);
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
                text.replace(at, marker.size(), replies[i].get<std::string>());
                at += replies[i].get<std::string>().size();
            }
        }
        value = text;
    } else if (value.is_structured()) {
        for (auto& item : value) substitute_replies(item, replies);
    }
}

struct CallResult {
    bool ok = false;
    std::string json;
};

std::optional<CallResult> dispatch(app::AppState& state, const std::string& name, const ordered_json& args) {
    CallResult result;
    const bool taken = app::invoke_dispatcher(state, name, args, [&](app::CommandAnswer answer) {
        result = {answer.ok, std::move(answer.json)};
    });
    if (!taken) return std::nullopt;
    return result;
}

// Waits for the scan's job to end and answers its last progress record, or the error
// of a progress call. The job's end wakes the wait at once; meanwhile `on_progress`
// sees a progress record every 100 ms.
template <class OnProgress>
CallResult wait_scan(app::AppState& state, const std::string& scan_id, OnProgress&& on_progress) {
    const ordered_json args = {{"scanId", scan_id}};
    while (true) {
        auto polled = dispatch(state, "get_scan_progress", args);
        if (!polled->ok) return *polled;
        on_progress(ordered_json::parse(polled->json));
        if (app::wait_for_scan_job(state, scan_id, 100)) {
            // The job has written its last entry by now.
            auto last = dispatch(state, "get_scan_progress", args);
            if (last->ok) on_progress(ordered_json::parse(last->json));
            return *last;
        }
    }
}

// An argument that starts like a JSON object or array is the call's payload; anything
// else is the next command's name.
bool looks_like_json(const std::string& arg) {
    const size_t first = arg.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (arg[first] == '{' || arg[first] == '[');
}

std::string error_text(const std::string& json) {
    auto parsed = ordered_json::parse(json, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : json;
}

// A FIFO whose path is in `VTR_CLI_READ_GATE` holds the first read of any source
// until one byte can be read from it; the driver's own tests use it to stop a scan
// that is known to be running. A development hook: nothing else sets it.
void install_read_gate_from_environment() {
    const char* fifo = std::getenv("VTR_CLI_READ_GATE");
    if (fifo == nullptr || *fifo == '\0') return;
    auto passed = std::make_shared<std::once_flag>();
    set_source_read_hook(std::make_shared<const SourceReadHook>(
        [path = std::string(fifo), passed](const VolumeInfo&, uint64_t, size_t) {
            std::call_once(*passed, [&] {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                char byte = 0;
                while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
                }
                ::close(fd);
            });
        }));
}

// Copies the whole of `from` to standard output; false when nothing could be copied.
bool copy_to_stdout(int from) {
    bool copied = false;
    while (true) {
        const ssize_t n = ::sendfile(STDOUT_FILENO, from, nullptr, 1 << 30);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || copied) return true;
        break;  // standard output takes no sendfile: read and write instead
    }
    static char buffer[1 << 18];
    while (true) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// The completed report's session text (its compact JSON with the result count ahead
// of the candidates) and a line feed. The job saved exactly these bytes as the session
// file: they are copied from it rather than made again; a session that could not be
// saved (or was replaced since) is written as produced.
void print_report(const ScanReport& report) {
    std::fflush(stdout);
    bool printed = false;
    if (auto saved = app::open_saved_session_file(report.id)) {
        printed = copy_to_stdout(*saved);
        ::close(*saved);
    }
    if (!printed) static_cast<void>(write_session_text_to(report, STDOUT_FILENO));
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int run_invoke(app::AppState& state, const std::vector<std::string>& args) {
    install_read_gate_from_environment();
    std::vector<ordered_json> replies;
    for (size_t i = 0; i < args.size();) {
        const std::string name = args[i++];
        ordered_json call_args = ordered_json::object();
        if (i < args.size() && looks_like_json(args[i])) {
            auto parsed = ordered_json::parse(args[i], nullptr, false);
            if (parsed.is_discarded()) {
                std::fprintf(stderr, "%s\n", app::invalid_payload_error(name, "not JSON: " + args[i]).c_str());
                return 1;
            }
            call_args = std::move(parsed);
            ++i;
        }
        substitute_replies(call_args, replies);
        std::optional<CallResult> result;
        if (name == "wait_scan") {
            const auto id = call_args.is_object() && call_args.contains("scanId") && call_args["scanId"].is_string()
                                ? call_args["scanId"].get<std::string>()
                                : std::string();
            result = wait_scan(state, id, [](const ordered_json&) {});
        } else {
            result = dispatch(state, name, call_args);
        }
        if (!result) {
            std::fprintf(stderr, "%s\n", app::unknown_command_error(name).c_str());
            return 1;
        }
        if (!result->ok) {
            std::fprintf(stderr, "%s\n", error_text(result->json).c_str());
            return 1;
        }
        std::printf("%s\n", result->json.c_str());
        std::fflush(stdout);
        replies.push_back(ordered_json::parse(result->json));
    }
    return 0;
}

int run_scan(app::AppState& state, const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs("vantrove-cli scan: missing SOURCE\n", stderr);
        return 2;
    }
    ordered_json options = {{"metadata_scan", true},        {"raw_mft_scan", true},    {"signature_scan", true},
                            {"max_mft_records", nullptr},   {"max_raw_mft_bytes", nullptr},
                            {"max_signature_bytes", nullptr}, {"full_usn_scan", false}};
    size_t volume_index = 0;
    std::vector<std::string> snapshots;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (option != "--options" && option != "--volume" && option != "--shadow-copy") {
            std::fprintf(stderr, "vantrove-cli scan: unknown option %s\n", option.c_str());
            return 2;
        }
        if (i + 1 == args.size()) {
            std::fprintf(stderr, "vantrove-cli scan: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string& value = args[i + 1];
        if (option == "--options") {
            options = ordered_json::parse(value, nullptr, false);
            if (options.is_discarded()) {
                std::fprintf(stderr, "vantrove-cli scan: --options is not JSON: %s\n", value.c_str());
                return 2;
            }
            continue;
        }
        if (option == "--shadow-copy") {  // a snapshot device of the scanned volume, oldest first
            snapshots.push_back(value);
            continue;
        }
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), volume_index);
        if (ec != std::errc() || end != value.data() + value.size()) {
            std::fprintf(stderr, "vantrove-cli scan: --volume takes a volume number, not %s\n", value.c_str());
            return 2;
        }
    }
    if (!snapshots.empty()) set_snapshot_provider([snapshots] { return snapshots; });
    auto probed = dispatch(state, "probe_image", {{"path", args[0]}});
    if (!probed->ok) {
        std::fprintf(stderr, "%s\n", error_text(probed->json).c_str());
        return 1;
    }
    const ordered_json volumes = ordered_json::parse(probed->json);
    if (volume_index >= volumes.size()) {
        std::fprintf(stderr, "vantrove-cli scan: %s holds %zu volume(s)\n", args[0].c_str(), volumes.size());
        return 1;
    }
    // With VTR_DEBUG_TIMING the driver says where its own time goes, beside the
    // engine's pass timings: the job (start to Completed, session saved) and the output.
    const PassTimer job_timer(debug_timing_enabled());
    auto started = dispatch(state, "start_scan_prepared", {{"volume", volumes[volume_index]}, {"options", options}});
    if (!started->ok) {
        std::fprintf(stderr, "%s\n", error_text(started->json).c_str());
        return 1;
    }
    const std::string scan_id = ordered_json::parse(started->json).get<std::string>();
    std::string last_line;
    const CallResult last = wait_scan(state, scan_id, [&](const ordered_json& p) {
        std::string line = p.value("stage", "") + ": " + (p["message"].is_string() ? p["message"].get<std::string>() : "");
        if (line != last_line) std::fprintf(stderr, "%s\n", line.c_str());
        last_line = std::move(line);
    });
    job_timer.finish("cli scan job", "");
    const ordered_json progress = ordered_json::parse(last.json, nullptr, false);
    if (!last.ok || progress.value("stage", "") != "Completed") {
        const std::string why = last.ok && progress["message"].is_string() ? progress["message"].get<std::string>() : error_text(last.json);
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const PassTimer output_timer(debug_timing_enabled());
    auto report = app::find_report(state, scan_id);
    if (!report) return 1;
    print_report(*report);
    output_timer.finish("cli report output", "");
    return 0;
}

}  // namespace vtr::cli
