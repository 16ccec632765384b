// The command-line driver as a separate process: a whole scan, then a reload of the
// saved session in a new process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "commands/command_client.h"
#include "support/fixtures.h"

using namespace vtr::test;

namespace {

struct CliRun {
    int exit_code = -1;
    std::string out;
};

// Standard output of the driver, or with `want_stderr` its standard error.
CliRun run_cli(const std::string& args, bool want_stderr = false, const std::string& env = "") {
    const std::string command = env + std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli " + args +
                                (want_stderr ? " 2>&1 >/dev/null" : " 2>/dev/null");
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<ordered_json> lines_of(const std::string& out) {
    std::vector<ordered_json> lines;
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start))
        lines.push_back(ordered_json::parse(out.substr(start, end - start)));
    return lines;
}

}  // namespace

TEST(Cli, ScansAnImageThenAnotherProcessReloadsItsSession) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    if (!file_exists(std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli")) GTEST_SKIP() << "vantrove-cli is not built";
    TempAppData appdata;
    const CliRun scan = run_cli("scan " + shell_quote(image));
    ASSERT_EQ(scan.exit_code, 0);
    const ordered_json report = ordered_json::parse(scan.out);
    std::set<std::string> paths;
    for (const auto& r : report["results"]) paths.insert(r["path"].get<std::string>());
    EXPECT_TRUE(paths.contains("\\Photos\\deleted-sunset.jpg"));
    EXPECT_TRUE(paths.contains("\\Archive\\Inner\\old-c.txt"));
    const std::string id = report["id"];

    const CliRun reload = run_cli("invoke load_session " + shell_quote(R"({"sessionId":")" + id + R"("})") +
                               " list_scan_results_page " +
                               shell_quote(R"({"scanId":"$0","filter":{"directory":"\\Photos"},"offset":0,"limit":100})"));
    ASSERT_EQ(reload.exit_code, 0);
    const auto lines = lines_of(reload.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], id);
    EXPECT_GE(lines[1]["total"].get<int>(), 1);
    for (const auto& r : lines[1]["results"]) EXPECT_EQ(r["path"].get<std::string>().rfind("\\Photos\\", 0), 0u);

    const CliRun bad = run_cli("invoke get_scan_progress '{}'");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(bad.out.empty());
    const CliRun unknown = run_cli("invoke no_such_command", true);
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "command no_such_command not found\n");

    // Malformed scan options are refused with a usage error, never a crash.
    for (const char* options : {"--volume x", "--volume -1", "--volume", "--options '{'", "--depth 3"}) {
        const CliRun refused = run_cli("scan " + shell_quote(image) + " " + options, true);
        EXPECT_EQ(refused.exit_code, 2) << options;
        EXPECT_EQ(refused.out.rfind("vantrove-cli scan: ", 0), 0u) << options << ": " << refused.out;
    }
    const CliRun past_end = run_cli("scan " + shell_quote(image) + " --volume 3", true);
    EXPECT_EQ(past_end.exit_code, 1);
    EXPECT_NE(past_end.out.find("holds 1 volume(s)"), std::string::npos) << past_end.out;

    // Timing lines only when asked for, the empty value included.
    const CliRun timed = run_cli("scan " + shell_quote(image), true, "VTR_DEBUG_TIMING= ");
    EXPECT_NE(timed.out.find("vtr timing: scanner scan_mft total "), std::string::npos) << timed.out;
    EXPECT_NE(timed.out.find("vtr timing: scanner content kinds "), std::string::npos);
    EXPECT_EQ(run_cli("scan " + shell_quote(image), true).out.find("vtr timing:"), std::string::npos);
}

// The scan's first read of its source waits on a FIFO (the driver's read gate) until
// the test has seen the stop's reply, so the stop lands while the scan runs: it ends
// Cancelled before its first report, whatever the machine's speed.
TEST(Cli, InvokeStopsAScanWaitsForItAndListsWhatItFound) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    if (!file_exists(std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli")) GTEST_SKIP() << "vantrove-cli is not built";
    TempAppData appdata;
    const CliRun probed = run_cli("invoke probe_image " + shell_quote(ordered_json{{"path", image}}.dump()));
    ASSERT_EQ(probed.exit_code, 0);
    const ordered_json volume = lines_of(probed.out).at(0).at(0);
    const ordered_json start_args = {{"volume", volume}, {"options", all_scans_options()}};

    char dir_pattern[] = "/tmp/vtr-cli-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
    const std::string fifo = std::string(dir_pattern) + "/gate";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, so neither side's open waits for the other; the
    // byte written below is what lets the scan's read go on.
    const int gate = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    // $0 is the scan id that start_scan_prepared answered, in every later call.
    const std::string command = "VTR_CLI_READ_GATE=" + shell_quote(fifo) + " " + std::string(VTR_BINARY_DIR) +
                                "/tools/vantrove-cli invoke start_scan_prepared " + shell_quote(start_args.dump()) +
                                " stop_scan " + shell_quote(R"({"scanId":"$0"})") + " wait_scan " +
                                shell_quote(R"({"scanId":"$0"})") + " list_scan_results_page " +
                                shell_quote(R"({"scanId":"$0","filter":{},"offset":0,"limit":100})") +
                                " save_session " + shell_quote(R"({"scanId":"$0"})") + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<ordered_json> lines;
    char buffer[1 << 16];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        lines.push_back(ordered_json::parse(buffer));
        if (lines.size() == 2) {  // the stop has been answered
            EXPECT_EQ(::write(gate, "g", 1), 1);
        }
    }
    const int status = ::pclose(pipe);
    ::close(gate);
    std::filesystem::remove_all(dir_pattern);

    ASSERT_EQ(lines.size(), 4u);
    const std::string scan_id = lines[0];
    EXPECT_EQ(scan_id.rfind("scan-", 0), 0u);
    EXPECT_TRUE(lines[1].is_null());
    EXPECT_EQ(lines[2]["scan_id"], scan_id);
    EXPECT_EQ(lines[2]["stage"], "Cancelled") << lines[2].dump();
    EXPECT_EQ(lines[2]["message"], "Scan stopped");
    // Stopped before its first report: an empty page, and nothing to save.
    EXPECT_EQ(lines[3]["category_counts"].size(), 12u);
    EXPECT_EQ(lines[3]["total"], 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The report printed is the saved session's bytes and a line feed; when no session
// could be saved, the report is still printed whole.
TEST(Cli, ScanPrintsTheSavedSessionsBytesOrTheReportWithoutOne) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    if (!file_exists(std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli")) GTEST_SKIP() << "vantrove-cli is not built";
    TempAppData appdata;
    const CliRun scan = run_cli("scan " + shell_quote(image));
    ASSERT_EQ(scan.exit_code, 0);
    ASSERT_FALSE(scan.out.empty());
    EXPECT_EQ(scan.out.back(), '\n');
    const ordered_json report = ordered_json::parse(scan.out);
    const std::string id = report["id"];
    std::ifstream saved(appdata.sessions() / (id + ".json"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(scan.out == bytes + "\n");

    // A data folder below a regular file: the session cannot be saved.
    const CliRun unsaved = run_cli("scan " + shell_quote(image), false, "APPDATA=/dev/null/none ");
    ASSERT_EQ(unsaved.exit_code, 0);
    const ordered_json printed = ordered_json::parse(unsaved.out);
    EXPECT_EQ(printed["results"].size(), report["results"].size());
    EXPECT_NE(printed["id"], report["id"]);
}

// The driver opens the crypto library only when a recovery first hashes: a recovery in
// a process of its own reports the digest of the very bytes it wrote.
TEST(Cli, ARecoveryInAProcessOfItsOwnReportsTheDigestOfWhatItWrote) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    if (!file_exists(std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli")) GTEST_SKIP() << "vantrove-cli is not built";
    TempAppData appdata;
    const CliRun scan = run_cli("scan " + shell_quote(image));
    ASSERT_EQ(scan.exit_code, 0);
    const ordered_json report = ordered_json::parse(scan.out);
    std::string file_id;
    for (const auto& r : report["results"])
        if (r["path"] == "\\Photos\\deleted-sunset.jpg") file_id = r["id"];
    ASSERT_FALSE(file_id.empty());
    const std::filesystem::path out = appdata.sessions().parent_path().parent_path() / "recovered";
    const ordered_json recover_args = {{"scanId", "$0"}, {"fileIds", {file_id}}, {"outputDir", out.string()}};
    const CliRun recovered = run_cli("invoke load_session " + shell_quote(ordered_json{{"sessionId", report["id"]}}.dump()) +
                                     " recover_selected_files " + shell_quote(recover_args.dump()));
    ASSERT_EQ(recovered.exit_code, 0);
    const auto lines = lines_of(recovered.out);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[1]["recovered"].size(), 1u) << lines[1].dump();
    const ordered_json& file = lines[1]["recovered"][0];
    std::ifstream in(file["output_path"].get<std::string>(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(file["sha256"], vtr::test::sha256_hex(written));
}
