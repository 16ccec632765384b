// The program itself, as a user starts it: no display, a real window that shows the
// page and ends with exit code 0 when its window is closed, and a volume list that
// select-all and copy give as the back end lists it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "shell/window_harness.h"

using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

// The size as a reader sees it on a volume entry: bytes below 1 KiB, else one
// decimal (rounded half up) in the largest unit of 1024 up to TB.
std::string size_text(double bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0) std::snprintf(text, sizeof text, "%.0f B", std::round(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", std::floor(bytes * 10 + 0.5 + 1e-9) / 10, units[unit]);
    return text;
}

std::string media_text(const nlohmann::json& kind) {
    if (kind == "Ssd") return "SSD";
    if (kind == "Hdd") return "HDD";
    return "Unknown media";
}

// Other tests of a parallel run mount and unmount volumes while this one runs. The
// program and the command-line driver it is compared with see the mounts of one
// moment when both run in a mount namespace of this test's own, which no later
// mount elsewhere reaches. Needs root; without it they see the machine's mounts.
void keep_mounts_still() {
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// Finds the program's window and gives its X id.
std::string find_window() {
    auto found = run_child({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vantrove$"});
    if (!found.exited || found.status != 0) return {};
    return found.out.substr(0, found.out.find('\n'));
}

// The program started on a private display, with its window found.
class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override {
        keep_mounts_still();
        ASSERT_TRUE(display.ok());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        program.emplace(std::vector<std::string>{VTR_PROGRAM}, std::vector<std::string>{"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
        xid = find_window();
        ASSERT_FALSE(xid.empty());
    }

    // GTK lets go of the X server before it stops, or its loss would end the test.
    void TearDown() override {
        if (GdkDisplay* open = gdk_display_get_default()) gdk_display_close(open);
    }

    // Closes the window as a window manager does; the program ends with 0.
    void close_expecting_0() {
        request_close(std::stoul(xid, nullptr, 0));
        const auto code = program->wait_exit();
        ASSERT_TRUE(code.has_value()) << "the program did not end after its window was closed";
        EXPECT_EQ(*code, 0);
    }

    PrivateDisplay display;
    std::optional<Child> program;
    std::string xid;
};

}  // namespace

TEST(Program, WithoutADisplayExitsWith101) {
    auto run = run_child({VTR_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(run.err.starts_with("failed to run Vantrove: ")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST_F(ProgramWindow, ShowsThePageAndExitsWith0WhenClosed) {
    auto info = run_child({"xwininfo", "-id", xid});
    EXPECT_NE(info.out.find("Width: 1000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 680"), std::string::npos) << info.out;

    // The page is drawn once its dark title bar shows at the window's top left.
    std::string pixel;
    const bool drawn = pump_until([&] {
        pixel = run_child({"import", "-window", xid, "-crop", "1x1+20+20", "txt:-"}).out;
        return pixel.find("srgb(32,36,42)") != std::string::npos;
    });
    EXPECT_TRUE(drawn) << pixel;
    const fs::path artifacts = fs::path(VTR_BINARY_DIR) / "shell-artifacts";
    fs::create_directories(artifacts);
    auto shot = run_child({"import", "-window", xid, (artifacts / "window.png").string()});
    EXPECT_EQ(shot.status, 0) << shot.err;
    close_expecting_0();
}

TEST_F(ProgramWindow, SelectAllAndCopyGivesTheVolumesTheBackEndLists) {
    // The back end's own list, from the command-line driver.
    auto listed = run_child({VTR_CLI, "invoke", "list_recovery_volumes", "{}"});
    ASSERT_TRUE(listed.exited && listed.status == 0) << listed.err;
    const auto volumes = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(volumes.is_array()) << listed.out;
    std::vector<std::string> expected;
    for (const auto& v : volumes) {
        std::string line = v["fs_type"].get<std::string>() + " \u00b7 " +
                           (v["total_bytes"].is_number() ? size_text(v["total_bytes"].get<double>()) : "None") +
                           " \u00b7 " + media_text(v["media_kind"]);
        if (v["is_system"] == true) line += " \u00b7 System drive";
        expected.push_back(line);
    }

    // As a person does: select all, copy, paste elsewhere; again until the list is
    // drawn (the page asks for it after it loads).
    std::string copied;
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
        lines.push_back(text.substr(at));
        for (auto& line : lines) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
        }
        return lines;
    };
    const bool shown = pump_until([&] {
        run_child({"xdotool", "windowfocus", "--sync", xid, "key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
        copied = run_child({"xclip", "-selection", "clipboard", "-o"}).out;
        const auto lines = lines_of(copied);
        return std::ranges::all_of(expected, [&](const std::string& line) {
            return std::ranges::find(lines, line) != lines.end();
        });
    });
    EXPECT_TRUE(shown) << "copied:\n" << copied;
    // Each entry shows once, and the page has no entry the back end did not list.
    const auto lines = lines_of(copied);
    for (const auto& line : expected) EXPECT_EQ(std::ranges::count(lines, line), std::ranges::count(expected, line)) << line;
    const auto entry_lines = std::ranges::count_if(lines, [](const std::string& line) {
        return line.find(" \u00b7 ") != std::string::npos &&
               (line.find(" \u00b7 SSD") != std::string::npos || line.find(" \u00b7 HDD") != std::string::npos ||
                line.find(" \u00b7 Unknown media") != std::string::npos);
    });
    EXPECT_EQ(entry_lines, static_cast<long>(expected.size())) << copied;
    close_expecting_0();
}
