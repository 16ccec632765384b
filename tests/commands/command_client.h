#pragma once
// Test access to the commands exactly as the page calls them: a name and JSON
// arguments through the dispatcher, the answer parsed back. Sessions go to a private
// application data folder for the test's lifetime.
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "commands/dispatcher.h"

namespace vtr::test {

using nlohmann::ordered_json;

// Everything left to read from `fd`, which is then closed.
inline std::string read_all_and_close(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

class TempAppData {
public:
    TempAppData() {
        char pattern[] = "/tmp/vtr-appdata-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("APPDATA", dir_.c_str(), 1);
    }
    ~TempAppData() {
        unsetenv("APPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path sessions() const { return std::filesystem::path(dir_) / "vantrove" / "sessions"; }

private:
    std::string dir_;
};

struct Answer {
    bool ok = false;
    ordered_json value;
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class CommandClient {
public:
    explicit CommandClient(app::AppState& state) : state_(state) {}

    Answer call(std::string_view name, const ordered_json& args = ordered_json::object()) {
        Answer answer;
        const bool taken = app::invoke_dispatcher(state_, name, args, [&](app::CommandAnswer a) {
            answer.ok = a.ok;
            answer.value = ordered_json::parse(a.json);
        });
        EXPECT_TRUE(taken) << name;
        return answer;
    }

    // Waits for the job's end (its last state written), then answers the last
    // progress record. The limit only ends a test whose scan never ends.
    ordered_json wait_scan(const std::string& scan_id) {
        if (!app::wait_for_scan_job(state_, scan_id, 600000)) {
            ADD_FAILURE() << "scan " << scan_id << " did not end";
            return {};
        }
        const Answer p = call("get_scan_progress", {{"scanId", scan_id}});
        const std::string stage = p.value.value("stage", "");
        EXPECT_TRUE(stage == "Completed" || stage == "Cancelled" || stage == "Failed") << p.value.dump();
        return p.value;
    }

private:
    app::AppState& state_;
};

inline ordered_json all_scans_options() {
    return {{"metadata_scan", true},      {"raw_mft_scan", true},           {"signature_scan", true},
            {"max_mft_records", nullptr}, {"max_raw_mft_bytes", nullptr}, {"max_signature_bytes", nullptr},
            {"full_usn_scan", false}};
}

}  // namespace vtr::test
