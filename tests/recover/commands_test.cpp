// The two commands as the page calls them: through the dispatcher, with JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "recover_test_support.h"

using namespace vtr;
using namespace vtr::test;
using nlohmann::ordered_json;

namespace {

// Puts one finished report into the application state, with a resident candidate and a live copy
// whose path is a real file in the scratch folder. No progress entry is made, so the scan looks
// like one loaded from a session until a test adds the entry.
class RecoveryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ScanReport report;
        report.id = "scan-7";
        report.volume = make_image_volume(dir / "v.img", 1 << 20);
        auto text = candidate("t", "note.txt", 3);
        text.resident_data = std::vector<uint8_t>{'a', 'b', 'c'};
        report.results.push_back(text);
        write_bytes(dir / "live.txt", {'l', 'i', 'v', 'e'});
        auto live = candidate("live", "live.txt", 4);
        live.source = DiscoverySource::LiveCopy;
        live.path = dir / "live.txt";
        report.results.push_back(live);
        state.reports->entries["scan-7"] = std::make_shared<const ScanReport>(std::move(report));
    }
    // The callback writes to a local variable that is returned at once, so this works only while
    // the dispatcher answers before it returns. The json member holds text: an error is a quoted
    // JSON string, not a bare message.
    app::CommandAnswer call(const std::string& command, const ordered_json& args) {
        app::CommandAnswer answer;
        EXPECT_TRUE(app::invoke_dispatcher(state, command, args, [&](app::CommandAnswer a) { answer = std::move(a); }));
        return answer;
    }

    ScratchDir dir;
    app::AppState state;
};

}  // namespace

// The candidate has three bytes and the limit is two, so the reply carries 97 and 98 ('a' and 'b')
// and is marked as truncated.
TEST_F(RecoveryCommands, PreviewRepliesWithTheRecordOrTheErrorText) {
    auto ok = call("preview_file_content", {{"scanId", "scan-7"}, {"fileId", "t"}, {"maxBytes", 2}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json, R"({"file_id":"t","bytes":[97,98],"truncated":true})");
    auto no_scan = call("preview_file_content", {{"scanId", "scan-8"}, {"fileId", "t"}, {"maxBytes", 2}});
    EXPECT_FALSE(no_scan.ok);
    EXPECT_EQ(no_scan.json, R"("Scan is not complete yet: scan-8")");
    auto no_file = call("preview_file_content", {{"scanId", "scan-7"}, {"fileId", "x"}, {"maxBytes", 2}});
    EXPECT_EQ(no_file.json, R"("Scan result not found: x")");
}

TEST_F(RecoveryCommands, RecoverRepliesWithTheOutcomeAndTrustsLiveCopiesOnlyFromThisRun) {
    const std::string out = dir / "out";
    const ordered_json args = {{"scanId", "scan-7"}, {"fileIds", {"t", "live"}}, {"outputDir", out}};

    // Loaded from a session: no progress record in this run.
    auto loaded = call("recover_selected_files", args);
    ASSERT_TRUE(loaded.ok) << loaded.json;
    auto reply = ordered_json::parse(loaded.json);
    ASSERT_EQ(reply["recovered"].size(), 1u);
    // The SHA-256 of "abc", a published test value, so the digest is checked independently of this
    // program's own hashing.
    EXPECT_EQ(reply["recovered"][0]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The scratch folder may itself be reached through a link, and the reply gives the resolved
    // path.
    EXPECT_EQ(reply["recovered"][0]["output_path"], (std::filesystem::canonical(dir.path()) / "out" / "note.txt").string());
    ASSERT_EQ(reply["failed"].size(), 1u);
    EXPECT_EQ(reply["failed"][0]["file_id"], "live");

    // Found by a scan of this run.
    state.progress->entries["scan-7"] = ScanProgress{};
    auto scanned = call("recover_selected_files", args);
    reply = ordered_json::parse(scanned.json);
    ASSERT_EQ(reply["recovered"].size(), 2u);
    // The path comes from the reply because this second call writes into a folder that already
    // holds note.txt from the first.
    EXPECT_EQ(read_bytes(reply["recovered"][1]["output_path"].get<std::string>()),
              (std::vector<uint8_t>{'l', 'i', 'v', 'e'}));

    // The unknown scan is an error even with no files asked for. An empty pair of braces would not
    // make a JSON array, hence the explicit call.
    auto missing = call("recover_selected_files", {{"scanId", "nope"}, {"fileIds", ordered_json::array()}, {"outputDir", out}});
    EXPECT_EQ(missing.json, R"("Scan is not complete yet: nope")");
}
