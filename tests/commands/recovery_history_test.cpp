// The back end keeps every recovery of the run as it runs and as it ends, so that a
// page loaded anew after its process died lists the recovered files again and hears
// the outcome of a batch whose answer went nowhere.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_client.h"
#include "core/recovery_history.h"

using namespace vtr;
using namespace vtr::test;
using Json = nlohmann::json;

namespace {

Json history(app::AppState& state) { return Json::parse(app::recovery_history_json(state)); }

RecoveryFailure failure(size_t i) {
    return {"f-" + std::to_string(i), "\\f" + std::to_string(i), "f" + std::to_string(i), "gone"};
}

}  // namespace

TEST(RecoveryHistory, EachBatchIsKeptAsItRunsAndAsItEnds) {
    app::AppState state;
    EXPECT_EQ(history(state), Json::parse(R"({"batches":[]})"));

    const size_t whole = app::begin_recovery_batch(state, "scan-1", 3);
    const size_t parts = app::begin_recovery_batch(state, "scan-1", 27);
    Json batches = history(state)["batches"];
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["running"], true);
    EXPECT_EQ(batches[0]["requested"], 3);
    EXPECT_EQ(batches[0]["scan_id"], "scan-1");

    app::end_recovery_batch(state, whole, app::app_fail(app::AppError::io("the folder cannot be opened")));
    RecoveryOutcome outcome;
    RecoveredFile saved;
    saved.file_id = "mft-7";
    saved.output_path = "/out/a.txt";
    outcome.recovered.push_back(saved);
    // The page never shows more than the newest 20 failures: a batch keeps its first
    // 20 and their count.
    for (size_t i = 0; i < 26; ++i) outcome.failed.push_back(failure(i));
    app::end_recovery_batch(state, parts, outcome);

    batches = history(state)["batches"];
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["running"], false);
    EXPECT_EQ(batches[0]["error"], "File I/O failed: the folder cannot be opened");
    EXPECT_EQ(batches[0]["recovered"], Json::array());
    EXPECT_EQ(batches[1]["running"], false);
    EXPECT_EQ(batches[1]["error"], nullptr);
    ASSERT_EQ(batches[1]["recovered"].size(), 1u);
    EXPECT_EQ(batches[1]["recovered"][0]["file_id"], "mft-7");
    EXPECT_EQ(batches[1]["recovered"][0]["output_path"], "/out/a.txt");
    EXPECT_EQ(batches[1]["failed_count"], 26);
    ASSERT_EQ(batches[1]["failed"].size(), app::KEPT_BATCH_FAILURES);
    EXPECT_EQ(batches[1]["failed"][0]["name"], "f0");
    EXPECT_EQ(batches[1]["failed"][19]["name"], "f19");
}

// The command keeps its batch whatever the page does with the answer: one that fails
// as a whole is kept with its error.
TEST(RecoveryHistory, TheRecoveryCommandKeepsItsBatch) {
    app::AppState state;
    CommandClient client(state);
    const Answer answer =
        client.call("recover_selected_files", {{"scanId", "scan-none"}, {"fileIds", {"a", "b"}}, {"outputDir", "/tmp"}});
    ASSERT_FALSE(answer.ok);
    const Json batches = history(state)["batches"];
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["scan_id"], "scan-none");
    EXPECT_EQ(batches[0]["requested"], 2);
    EXPECT_EQ(batches[0]["running"], false);
    EXPECT_EQ(batches[0]["error"], answer.error());
}
