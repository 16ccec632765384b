/*
 * Maps a command name and its JSON arguments to a body through a fixed table, and turns the body's
 * typed result into a success flag plus JSON text. invoke_dispatcher finds the route, wraps the
 * arguments in CallArgs and runs the handler; the handler reads its arguments first, calls the
 * body and passes the result through answer_of. Scan starts go through started_scan and recoveries
 * are bracketed by a batch record, so both leave a trace in the shared AppState besides the
 * answer. The answer callback runs on the calling thread, after the handler has finished.
 */
#include "commands/dispatcher.h"

#include <array>

#include "commands/arg_readers.h"
#include "commands/recovery_commands.h"
#include "commands/result_pages.h"
#include "commands/volume_commands.h"
#include "core/recovery_history.h"
#include "core/report_retention.h"
#include "export/report_export.h"
#include "icons/file_icons.h"
#include "jobs/scan_jobs.h"
#include "links/external_links.h"
#include "records/json.h"
#include "sessions/session_store.h"

namespace vtr::app {

namespace {

// Encodes the text as a JSON string, so quotes and line breaks in it are escaped. The replace
// handler puts U+FFFD in place of invalid UTF-8, where the library's default handler would throw.
CommandAnswer failure(std::string text) {
    return {false, nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// A text with invalid UTF-8 still gives a success answer, with the bad bytes replaced, rather than
// an exception.
CommandAnswer json_text(const std::string& text) {
    return {true, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Picks the encoding from the body's result type at compile time, so a handler needs no
// serialising code of its own. T is void, a text, an optional text, or a record that
// to_json_compact accepts.
template <class T>
CommandAnswer answer_of(AppResult<T> result) {
    // The error case must leave first, as the branches below read the value.
    if (!result) return {false, app_error_to_ipc(result.error())};
    if constexpr (std::is_same_v<T, void>) {
        return {true, "null"};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json_text(*result);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        // An absent text is answered as JSON null, which the page can tell apart from an empty
        // text, answered as a pair of quotes.
        return *result ? json_text(**result) : CommandAnswer{true, "null"};
    } else {
        return {true, to_json_compact(*result)};
    }
}

// A started scan is the one the page shows: what it was started with is kept, so a
// page loaded anew while it runs can take it up.
CommandAnswer started_scan(AppState& state, const CallArgs& args, AppResult<std::string> started) {
    // A refused start has no scan id, so nothing is remembered for it. The id is read here, before
    // the move below gives the result away.
    if (started)
        remember_scan_start(state, *started,
                            args.payload().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return answer_of(std::move(started));
}

// Reads one argument; on failure the enclosing handler answers the shell's error.
#define ARG(expr)                                                 \
    __extension__({                                               \
        auto vtr_arg_ = (expr);                                   \
        if (!vtr_arg_.has_value()) return failure(vtr_arg_.error().message); \
        std::move(*vtr_arg_);                                     \
    })

// A completed scan is saved as a session as it is published. A failed save is
// deliberately not the scan's failure: the results stay in the state, listable and
// recoverable, and save_session can write the file again and say why it fails.
void save_completed_scan(const ScanReport& report) { static_cast<void>(save_session_file(report)); }

using Handler = CommandAnswer (*)(AppState&, const CallArgs&);

// One command name and its handler. The handler is a plain function pointer, so the lambdas in the
// table cannot capture; state and arguments reach them as parameters.
struct Route {
    std::string_view name;
    Handler handler;
};

// The size must equal the number of rows: too many rows do not compile, but too few would leave
// entries at the end with an empty name and a null handler. Names must be distinct, since the
// first match wins.
const std::array<Route, 19> ROUTES = {{
    {"list_recovery_volumes", [](AppState&, const CallArgs&) { return answer_of(list_recovery_volumes()); }},
    {"list_physical_disks", [](AppState&, const CallArgs&) { return answer_of(list_physical_disks()); }},
    {"list_disk_partitions",
     [](AppState&, const CallArgs& a) { return answer_of(list_disk_partitions(ARG(a.path("diskId")))); }},
    {"probe_image", [](AppState&, const CallArgs& a) { return answer_of(probe_image(ARG(a.path("path")))); }},
    {"start_scan",
     [](AppState& s, const CallArgs& a) {
         // Both arguments are read before the scan starts, so a bad one answers with its error and
         // no scan begins. When several are bad, the first one read decides the text.
         auto volume_id = ARG(a.path("volumeId"));
         auto options = ARG(a.record<ScanOptions>("options", read_scan_options));
         return started_scan(s, a, start_background_scan(s, ScanTarget(std::move(volume_id)), std::move(options),
                                                         save_completed_scan));
     }},
    {"start_scan_prepared",
     [](AppState& s, const CallArgs& a) {
         // Here the target is built from a whole volume record sent by the page, where start_scan
         // takes a path text.
         auto volume = ARG(a.volume("volume"));
         auto options = ARG(a.record<ScanOptions>("options", read_scan_options));
         return started_scan(s, a, start_background_scan(s, ScanTarget(std::move(volume)), std::move(options),
                                                         save_completed_scan));
     }},
    {"stop_scan", [](AppState& s, const CallArgs& a) { return answer_of(stop_scan(s, ARG(a.text("scanId")))); }},
    {"get_scan_progress",
     [](AppState& s, const CallArgs& a) { return answer_of(get_scan_progress(s, ARG(a.text("scanId")))); }},
    {"list_scan_results",
     [](AppState& s, const CallArgs& a) {
         auto scan_id = ARG(a.text("scanId"));
         auto filter = ARG(a.record<FilterOptions>("filter", read_filter_options));
         return answer_of(list_scan_results(s, scan_id, filter));
     }},
    {"list_scan_results_page",
     [](AppState& s, const CallArgs& a) {
         auto scan_id = ARG(a.text("scanId"));
         auto filter = ARG(a.record<ResultPageFilter>("filter", read_result_page_filter));
         // Both numbers go on as the page sent them; for a stored report the listing clamps them,
         // so an offset past the end shows the last page.
         auto offset = ARG(a.unsigned_integer("offset"));
         auto limit = ARG(a.unsigned_integer("limit"));
         return answer_of(list_scan_results_page(s, scan_id, filter, offset, limit));
     }},
    {"preview_file_content",
     [](AppState& s, const CallArgs& a) {
         auto scan_id = ARG(a.text("scanId"));
         auto file_id = ARG(a.text("fileId"));
         auto max_bytes = ARG(a.unsigned_integer("maxBytes"));
         return answer_of(preview_file_content(s, scan_id, file_id, max_bytes));
     }},
    {"recover_selected_files",
     [](AppState& s, const CallArgs& a) {
         auto scan_id = ARG(a.text("scanId"));
         auto file_ids = ARG(a.text_list("fileIds"));
         auto output_dir = ARG(a.path("outputDir"));
         // Kept as it runs and as it ends: the page that asked may be gone by then.
         const size_t batch = begin_recovery_batch(s, scan_id, file_ids.size());
         // The result is declared outside the try so that end_recovery_batch has one to record on
         // either path. The body's result or the exception's text replaces this placeholder.
         AppResult<RecoveryOutcome> outcome = app_fail(AppError::io("the recovery stopped"));
         try {
             outcome = recover_selected_files(s, scan_id, file_ids, output_dir);
         } catch (const std::exception& e) {
             // Caught here rather than in invoke_dispatcher, because an exception passing through
             // would skip end_recovery_batch and leave the batch without an end.
             outcome = app_fail(AppError::io(e.what()));
         }
         // Must come before the return, which moves the outcome into the answer.
         end_recovery_batch(s, batch, outcome);
         return answer_of(std::move(outcome));
     }},
    {"export_scan_report",
     [](AppState& s, const CallArgs& a) {
         auto scan_id = ARG(a.text("scanId"));
         auto format = ARG(a.text("format"));
         auto output_path = ARG(a.path("outputPath"));
         return answer_of(export_scan_report(s, scan_id, format, output_path));
     }},
    {"save_session", [](AppState& s, const CallArgs& a) { return answer_of(save_session(s, ARG(a.text("scanId")))); }},
    {"load_session",
     [](AppState& s, const CallArgs& a) { return answer_of(load_session(s, ARG(a.text("sessionId")))); }},
    {"delete_session",
     [](AppState&, const CallArgs& a) { return answer_of(delete_session(ARG(a.text("sessionId")))); }},
    {"list_saved_sessions", [](AppState&, const CallArgs&) { return answer_of(list_saved_sessions()); }},
    {"get_default_file_icon",
     [](AppState&, const CallArgs& a) { return answer_of(get_default_file_icon(ARG(a.text("extension")))); }},
    {"open_external_url",
     [](AppState&, const CallArgs& a) { return answer_of(open_external_url(ARG(a.text("url")))); }},
}};

#undef ARG

}  // namespace

// Compares the name with each row in turn, exactly and with case, and runs the first match.
bool invoke_dispatcher(AppState& state, std::string_view command, const nlohmann::ordered_json& args,
                       const AnswerChannel& answer) {
    for (const auto& route : ROUTES) {
        if (route.name != command) continue;
        CommandAnswer reply;
        try {
            // CallArgs gets the table's name rather than the caller's view; the table's text is a
            // literal and lives as long as the program.
            reply = route.handler(state, CallArgs(route.name, args));
        } catch (const std::exception& e) {
            // Nothing may unwind into the shell; a body that ran out of memory fails its call.
            reply = {false, app_error_to_ipc(AppError::io(e.what()))};
        }
        // Delivered outside the try: an exception thrown by the callback itself must not be turned
        // into a second answer for the same call.
        answer(std::move(reply));
        return true;
    }
    return false;
}

std::string unknown_command_error(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// For command `stop_scan` and complaint `bad id` the text is "invalid payload for command
// stop_scan: bad id".
std::string invalid_payload_error(std::string_view command, std::string_view complaint) {
    return "invalid payload for command " + std::string(command) + ": " + std::string(complaint);
}

}  // namespace vtr::app
