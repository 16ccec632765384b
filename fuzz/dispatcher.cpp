// Command calls from arbitrary names and argument JSON, through the dispatcher as the
// page makes them. Commands that read the host's devices (the volume and disk lists)
// or act outside the program (opening a link) are not called; every path argument is
// pointed into a temporary folder, where sessions, recovered files and reports go
// too. Every call is answered exactly once (a call of an unknown name not at all),
// with compact JSON or one JSON string holding one of the error texts; a call never
// crashes, hangs or allocates without bound (libFuzzer's time-out and malloc limit).
//
// Input: the first byte picks the command (past the list: the name is the text up
// to the first newline), the rest is the argument JSON.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "commands/dispatcher.h"

namespace {

using nlohmann::ordered_json;

constexpr std::array<std::string_view, 16> COMMANDS = {
    "list_disk_partitions", "probe_image",        "start_scan",          "start_scan_prepared",
    "stop_scan",            "get_scan_progress",  "list_scan_results",   "list_scan_results_page",
    "preview_file_content", "recover_selected_files", "export_scan_report", "save_session",
    "load_session",         "delete_session",     "list_saved_sessions", "get_default_file_icon"};

constexpr std::array<std::string_view, 6> PATH_KEYS = {"path", "diskId", "volumeId", "outputDir", "outputPath", "id"};

const std::string& scratch_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/vtr-fuzz-dispatcher-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        ::setenv("APPDATA", made, 1);
        return std::string(made);
    }();
    return dir;
}

// A path inside the scratch folder, whatever the text (a NUL kept: the dispatcher
// must refuse it); no separator survives, so nothing escapes the folder.
std::string into_scratch(const std::string& text) {
    std::string name = "f-";
    for (char c : text.substr(0, 64)) name += c == '/' ? '_' : c;
    return scratch_dir() + "/" + name;
}

// Points every text under a path key, at any depth (a volume's id and mount point
// included), into the scratch folder.
void confine_paths(ordered_json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const bool path_key = std::find(PATH_KEYS.begin(), PATH_KEYS.end(), it.key()) != PATH_KEYS.end() ||
                                  it.key() == "mount_point";
            if (path_key && it.value().is_string()) it.value() = into_scratch(it.value().get<std::string>());
            else confine_paths(it.value());
        }
    } else if (value.is_array()) {
        for (auto& item : value) confine_paths(item);
    }
}

bool is_known_error_text(std::string_view text) {
    static constexpr std::string_view prefixes[] = {
        "command ",                    "invalid args `",
        "invalid payload for command ", "Scan result not found: ",
        "Scan is not complete yet: ",   "Unknown report format: ",
        "Unable to open URL: ",         "Failed to lock application state",
        "Session not found: ",          "Unable to access the session storage directory",
        "File I/O failed: ",            "Data serialization failed: ",
        "This operation requires Windows raw-volume scanning support",
        "Administrator privileges are required to read the selected volume",
        "This file system does not currently support read-only scanning",
        "Selected volume not found: ",  "Invalid NTFS structure: ",
        "Unable to recover requested file: ",
        "Recovery output cannot be written to the source volume being scanned",
        "Scan stopped",                 "I/O error: ",
        "JSON error: "};
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    scratch_dir();
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string name;
    if (data[0] < COMMANDS.size()) {
        name = COMMANDS[data[0]];
    } else {
        const size_t newline = rest.find('\n');
        name = std::string(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        // The commands left out above stay left out under their own names too.
        if (name == "list_recovery_volumes" || name == "list_physical_disks" || name == "open_external_url") return 0;
    }
    ordered_json args = ordered_json::parse(rest, nullptr, false);
    if (args.is_discarded()) args = std::string(rest);
    confine_paths(args);

    static vtr::app::AppState state;
    int answers = 0;
    vtr::app::CommandAnswer answer;
    const bool taken = vtr::app::invoke_dispatcher(state, name, args, [&](vtr::app::CommandAnswer a) {
        ++answers;
        answer = std::move(a);
    });
    if (answers != (taken ? 1 : 0)) std::abort();
    if (taken) {
        const ordered_json reply = ordered_json::parse(answer.json, nullptr, false);
        if (reply.is_discarded()) std::abort();
        if (!answer.ok && (!reply.is_string() || !is_known_error_text(reply.get<std::string>()))) std::abort();
    }
    // A scan started by the call ends before the next input: jobs never pile up.
    if (!vtr::app::stop_all_scans(state, 60000)) std::abort();
    return 0;
}
