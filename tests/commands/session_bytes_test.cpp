// The session a completed scan saves is streamed to its file while the report's
// text is produced: on real volumes of every family its bytes are those of the
// whole-text writer, it reads back to the report, and the file handed out again for
// the driver's output is that file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commands/command_client.h"
#include "records/json.h"
#include "sessions/session_store.h"
#include "support/fixtures.h"

using namespace vtr;
using namespace vtr::test;

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(SessionBytes, SavedSessionsOfRealVolumesEqualTheWholeTextWriter) {
    for (const char* name : {"ntfs-basic.img", "ntfs-scan.img", "ntfs-features.img", "fat32.img", "exfat.img",
                             "ext4.img"}) {
        SCOPED_TRACE(name);
        VTR_REQUIRE_FIXTURE(image, name);
        TempAppData appdata;
        app::AppState state;
        CommandClient client(state);
        const Answer probed = client.call("probe_image", {{"path", image}});
        ASSERT_TRUE(probed.ok) << probed.error();
        const Answer started =
            client.call("start_scan_prepared", {{"volume", probed.value[0]}, {"options", all_scans_options()}});
        ASSERT_TRUE(started.ok) << started.error();
        const std::string scan_id = started.value.get<std::string>();
        ASSERT_EQ(client.wait_scan(scan_id)["stage"], "Completed");

        auto report = app::find_report(state, scan_id);
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->results.empty());
        std::string whole;
        serialize_session_text(*report, whole);
        const std::string saved = file_text(appdata.sessions() / (scan_id + ".json"));
        ASSERT_EQ(saved.size(), whole.size());
        EXPECT_TRUE(saved == whole);
        EXPECT_EQ(parse_scan_report(saved).value(), *report);
        auto again = app::open_saved_session_file(scan_id);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(read_all_and_close(*again) == whole);
    }
}
