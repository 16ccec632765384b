#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/app_error.h"
#include "records/json.h"

using namespace vtr;
using namespace vtr::app;
using nlohmann::ordered_json;

namespace {

struct Call {
    bool taken = false;
    CommandAnswer answer;
};

Call call(AppState& state, std::string_view name, std::string_view args_json) {
    Call c;
    const ordered_json args = ordered_json::parse(args_json);
    c.taken = invoke_dispatcher(state, name, args, [&](CommandAnswer a) { c.answer = std::move(a); });
    return c;
}

std::string error_text(const Call& c) { return nlohmann::json::parse(c.answer.json).get<std::string>(); }

}  // namespace

TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
    AppState state;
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
        AppState state;
        const Call result = call(state, c.command, c.args);
        ASSERT_TRUE(result.taken) << c.command;
        EXPECT_FALSE(result.answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(error_text(result), c.error) << c.command << " " << c.args;
        EXPECT_TRUE(state.progress->entries.empty());
        EXPECT_TRUE(state.cancel_flags->entries.empty());
    }
}

// A path with a NUL in it would be cut there by the system: an output folder "a\0b"
// made as "a" while every reply names "a\0b". Every path argument refuses it before
// the body runs.
TEST(Dispatcher, PathsHoldingNulAreRefused) {
    VolumeInfo volume;
    volume.id = "/tmp/vtr-no-such-image.img";
    volume.mount_point = volume.id;
    volume.fs_type = "NTFS";
    VolumeInfo nul_id = volume;
    nul_id.id = std::string("/tmp/a\0b", 8);
    VolumeInfo nul_mount = volume;
    nul_mount.mount_point = std::string("/tmp/a\0b", 8);
    const ordered_json options = {{"metadata_scan", true},      {"raw_mft_scan", true},
                                  {"signature_scan", true},     {"max_mft_records", nullptr},
                                  {"max_raw_mft_bytes", nullptr}, {"max_signature_bytes", nullptr},
                                  {"full_usn_scan", false}};
    struct Case {
        std::string_view command;
        std::string_view key;
        ordered_json args;
    };
    const std::string nul_path("/tmp/vtr-nul-test/a\0b", 22);
    const Case cases[] = {
        {"probe_image", "path", {{"path", nul_path}}},
        {"list_disk_partitions", "diskId", {{"diskId", nul_path}}},
        {"start_scan", "volumeId", {{"volumeId", nul_path}, {"options", options}}},
        {"start_scan_prepared", "volume", {{"volume", ordered_json::parse(to_json_compact(nul_id))}, {"options", options}}},
        {"start_scan_prepared", "volume", {{"volume", ordered_json::parse(to_json_compact(nul_mount))}, {"options", options}}},
        {"recover_selected_files", "outputDir", {{"scanId", "s"}, {"fileIds", {"a"}}, {"outputDir", nul_path}}},
        {"export_scan_report", "outputPath", {{"scanId", "s"}, {"format", "json"}, {"outputPath", nul_path}}},
    };
    for (const auto& c : cases) {
        AppState state;
        Call result;
        result.taken = invoke_dispatcher(state, c.command, c.args, [&](CommandAnswer a) { result.answer = std::move(a); });
        ASSERT_TRUE(result.taken) << c.command;
        EXPECT_FALSE(result.answer.ok) << c.command;
        EXPECT_EQ(error_text(result), "invalid args `" + std::string(c.key) + "` for command `" + std::string(c.command) +
                                          "`: a path cannot hold the character U+0000")
            << c.command;
        EXPECT_TRUE(state.progress->entries.empty()) << c.command;
    }
    // The same volume without the NUL is taken (and its scan fails later, on its own).
    AppState state;
    const ordered_json args = {{"volume", ordered_json::parse(to_json_compact(volume))}, {"options", options}};
    Call taken;
    invoke_dispatcher(state, "start_scan_prepared", args, [&](CommandAnswer a) { taken.answer = std::move(a); });
    EXPECT_TRUE(taken.answer.ok) << taken.answer.json;
    EXPECT_TRUE(stop_all_scans(state, 600000));
}

TEST(Dispatcher, AcceptedArgumentsReachTheBody) {
    AppState state;
    // Offset 0, limit 0 and 2^64 - 1 are unsigned integers; an extra key is ignored.
    const Call page = call(state, "list_scan_results_page",
                           "{\"scanId\":\"scan-9\",\"filter\":{},\"offset\":0,\"limit\":18446744073709551615,\"state\":1}");
    ASSERT_TRUE(page.taken);
    EXPECT_FALSE(page.answer.ok);
    EXPECT_EQ(error_text(page), "Scan result not found: scan-9");
    const Call stop = call(state, "stop_scan", "{\"scanId\":\"scan-9\"}");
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
    EXPECT_EQ(app_error_to_ipc(AppError::from(RecoveryError::admin_required())),
              "\"Administrator privileges are required to read the selected volume\"");
}
