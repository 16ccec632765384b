// The program itself, as a user starts it: no display, and a real window that shows
// the page and ends with exit code 0 when its window is closed.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/window_harness.h"

using namespace vtr::test;
namespace fs = std::filesystem;

TEST(Program, WithoutADisplayExitsWith101) {
    auto run = run_child({VTR_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(run.err.starts_with("failed to run Vantrove: ")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST(Program, ShowsThePageAndExitsWith0WhenClosed) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Child program({VTR_PROGRAM}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});

    auto found = run_child({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vantrove$"});
    ASSERT_TRUE(found.exited && found.status == 0) << found.err;
    const std::string xid = found.out.substr(0, found.out.find('\n'));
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

    request_close(std::stoul(xid, nullptr, 0));
    const auto code = program.wait_exit();
    ASSERT_TRUE(code.has_value()) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0);
}
