/*
 * Runs commands by name through the dispatcher with JSON arguments and compares the answers its
 * callback delivers. Two outcomes are kept apart: whether the name was taken at all, and whether a
 * taken call succeeded. A refused call answers with a JSON string, which is decoded before its
 * text is compared. The state is inspected as well, since a refused call must leave no progress
 * entry or cancel flag behind. The last test skips the dispatcher and pins the error texts
 * themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/app_error.h"

using namespace vtr;
using namespace vtr::app;
using nlohmann::ordered_json;

namespace {

// taken is the dispatcher's return value and answer is what its callback delivered. When taken is
// false, answer may still be the default one and says nothing about the command.
struct Call {
    bool taken = false;
    CommandAnswer answer;
};

Call call(AppState& state, std::string_view name, std::string_view args_json) {
    Call c;
    // Parsing happens here and throws on malformed text, so the cases can only hold valid JSON;
    // what they vary is its shape and types.
    const ordered_json args = ordered_json::parse(args_json);
    // The callback writes into the local c, so this helper suits only commands that answer before
    // invoke_dispatcher returns.
    c.taken = invoke_dispatcher(state, name, args, [&](CommandAnswer a) { c.answer = std::move(a); });
    return c;
}

// Throws when the answer is not a JSON string, for example null, so it is meant for failed calls.
std::string error_text(const Call& c) { return nlohmann::json::parse(c.answer.json).get<std::string>(); }

}  // namespace

TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
    AppState state;
    // Each name is a near miss: changed case, a space at either end, a missing plural, or nothing
    // at all. A lookup that trimmed or folded names would take one of them.
    for (std::string_view name : {"Start_Scan", "start_scan ", " stop_scan", "list_scan_result", "", "LIST_PHYSICAL_DISKS"}) {
        EXPECT_FALSE(call(state, name, "{}").taken) << name;
    }
    EXPECT_TRUE(state.progress->entries.empty());
    EXPECT_TRUE(state.cancel_flags->entries.empty());
}

TEST(Dispatcher, BadArgumentsEndTheCallWithTheShellsText) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view error;
    };
    // The number rows depend on how the JSON parser types a literal. 5.0 and 1e3 become doubles
    // although their values are whole, and 1e3 is reported as 1000.0. 18446744073709551616 is
    // 2^64, one more than an unsigned 64-bit integer holds, so it also arrives as a double. The
    // rows with an array and with scanid show that arguments are found by exact key, not by
    // position or loose spelling.
    const Case cases[] = {
        {"get_scan_progress", "{}", "command get_scan_progress missing required key scanId"},
        {"get_scan_progress", "[\"scan-1\"]", "command get_scan_progress missing required key scanId"},
        {"get_scan_progress", "{\"scanid\":\"scan-1\"}", "command get_scan_progress missing required key scanId"},
        {"stop_scan", "{\"scanId\":5}",
         "invalid args `scanId` for command `stop_scan`: invalid type: integer `5`, expected a string"},
        {"stop_scan", "{\"scanId\":null}",
         "invalid args `scanId` for command `stop_scan`: invalid type: null, expected a string"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":-1,\"limit\":100}",
         "invalid args `offset` for command `list_scan_results_page`: invalid value: integer `-1`, expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":2.5,\"limit\":100}",
         "invalid args `offset` for command `list_scan_results_page`: invalid type: floating point `2.5`, expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":5.0,\"limit\":100}",
         "invalid args `offset` for command `list_scan_results_page`: invalid type: floating point `5.0`, expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":1e3,\"limit\":100}",
         "invalid args `offset` for command `list_scan_results_page`: invalid type: floating point `1000.0`, expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":18446744073709551616,\"limit\":100}",
         "invalid args `offset` for command `list_scan_results_page`: invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":0,\"limit\":\"100\"}",
         "invalid args `limit` for command `list_scan_results_page`: invalid type: string \"100\", expected u64"},
        {"list_scan_results_page", "{\"scanId\":\"s\",\"filter\":{},\"offset\":0}",
         "command list_scan_results_page missing required key limit"},
        {"preview_file_content", "{\"scanId\":\"s\",\"fileId\":\"f\",\"maxBytes\":null}",
         "invalid args `maxBytes` for command `preview_file_content`: invalid type: null, expected u64"},
        {"recover_selected_files", "{\"scanId\":\"s\",\"fileIds\":[\"a\",1],\"outputDir\":\"/tmp\"}",
         "invalid args `fileIds` for command `recover_selected_files`: invalid type: integer `1`, expected a string"},
        {"start_scan", "{\"options\":{}}", "command start_scan missing required key volumeId"},
    };
    for (const auto& c : cases) {
        // A new state for each case, so that an entry left by one call cannot be blamed on a later
        // one.
        AppState state;
        const Call result = call(state, c.command, c.args);
        ASSERT_TRUE(result.taken) << c.command;
        EXPECT_FALSE(result.answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(error_text(result), c.error) << c.command << " " << c.args;
        // Arguments are checked before anything is registered: start_scan without volumeId must
        // not leave a scan behind.
        EXPECT_TRUE(state.progress->entries.empty());
        EXPECT_TRUE(state.cancel_flags->entries.empty());
    }
}

TEST(Dispatcher, AcceptedArgumentsReachTheBody) {
    AppState state;
    // Offset 0, limit 0 and 2^64 - 1 are unsigned integers; an extra key is ignored.
    const Call page = call(state, "list_scan_results_page",
                           "{\"scanId\":\"scan-9\",\"filter\":{},\"offset\":0,\"limit\":18446744073709551615,\"state\":1}");
    ASSERT_TRUE(page.taken);
    // This failure comes from looking up the scan, which shows that the argument checks, including
    // the largest limit, were passed.
    EXPECT_FALSE(page.answer.ok);
    EXPECT_EQ(error_text(page), "Scan result not found: scan-9");
    const Call stop = call(state, "stop_scan", "{\"scanId\":\"scan-9\"}");
    // Stopping a scan nobody knows is a success with a null result, not an error.
    EXPECT_TRUE(stop.answer.ok);
    EXPECT_EQ(stop.answer.json, "null");
}

TEST(Dispatcher, AppErrorTexts) {
    EXPECT_EQ(fmt_app_error(AppError::scan_not_found("x")), "Scan result not found: x");
    EXPECT_EQ(fmt_app_error(AppError::scan_not_complete("x")), "Scan is not complete yet: x");
    EXPECT_EQ(fmt_app_error(AppError::unknown_report_format("xml")), "Unknown report format: xml");
    EXPECT_EQ(fmt_app_error(AppError::url_not_allowed("r")), "Unable to open URL: r");
    EXPECT_EQ(fmt_app_error(AppError::state_lock_failed()), "Failed to lock application state");
    EXPECT_EQ(fmt_app_error(AppError::session_not_found("s")), "Session not found: s");
    EXPECT_EQ(fmt_app_error(AppError::session_storage_unavailable()), "Unable to access the session storage directory");
    EXPECT_EQ(fmt_app_error(AppError::io("e")), "File I/O failed: e");
    EXPECT_EQ(fmt_app_error(AppError::serialization("e")), "Data serialization failed: e");
    // Unlike fmt_app_error, app_error_to_ipc gives JSON text, hence the quotes inside the expected
    // string.
    EXPECT_EQ(app_error_to_ipc(AppError::from(RecoveryError::admin_required())),
              "\"Administrator privileges are required to read the selected volume\"");
}
