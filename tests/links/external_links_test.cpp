// Opening links: the allow-list, the real default handler in private XDG folders
// (a program of its own: GIO keeps what it read of those folders for the process),
// no handler, and the refusal to start a browser as root for a user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "links/external_links.h"

using namespace vtr::app;
namespace fs = std::filesystem;

TEST(ExternalLinks, AllowList) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://kestrane.example", true},
        {"https://kestrane.example/vantrove", true},
        {"https://KESTRANE.EXAMPLE/Path?Q=1#F", true},
        {"https://kestrane.example:443/x", true},
        {"https://user@kestrane.example/", true},
        {"https://docs.kestrane.example/vantrove", true},
        {"https://a.b.c.kestrane.example", true},
        {"https://.kestrane.example", true},
        {"https://kestrane.example?x", true},
        {"https://kestrane.example#x", true},
        {"https://kestrane.example.", false},
        {"https://kestrane.examplex", false},
        {"https://xkestrane.example", false},
        {"https://kestrane.example.evil.test", false},
        {"https://kestrane.example@evil.test/", false},
        {"https://evil.test\\@docs.kestrane.example/", false},
        {"https://evil.test\\.kestrane.example/", false},
        {"https://kestrane.example/a b", false},
        {"https://kestrane.example/\tx", false},
        {"https://kestrane.example/\nx", false},
        {"https://kestrane.example/\x7F", false},
        {std::string("https://kestrane.example/\0x", 26), false},
        {"https://k\xC3\xA9strane.example", false},
        {"https://xn--kstrane-bya.example", false},
        {"https://evil.test\xEF\xBC\x8F.kestrane.example", false},  // fullwidth solidus
        {"HTTPS://kestrane.example", false},
        {"http://kestrane.example", false},
        {" https://kestrane.example", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:443", false},
        {"mailto:support@kestrane.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_external_url(c.url), c.allowed) << c.url;
    auto refused = open_external_url("https://evil.test\\@docs.kestrane.example/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(fmt_app_error(refused.error()), "Unable to open URL: Opening this URL is not allowed");
}

namespace {

// Private XDG folders with one desktop entry that records its argument byte for
// byte, registered as the https handler; the environment is restored afterwards.
class PrivateDesktop {
public:
    PrivateDesktop() {
        std::string pattern = (fs::temp_directory_path() / "vtr-xdg-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "SUDO_UID",
                                 "PKEXEC_UID", "HOME", "BROWSER"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
        ::unsetenv("SUDO_UID");
        ::unsetenv("PKEXEC_UID");
        ::unsetenv("BROWSER");
        fs::create_directories(root_ / "data/applications");
        fs::create_directories(root_ / "config");
    }
    ~PrivateDesktop() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string record_path() const { return (root_ / "opened.txt").string(); }

    // Makes the record a FIFO: a read of it waits for the handler's write itself,
    // however long the launch takes, and needs no clock.
    void await_record() const { ::mkfifo(record_path().c_str(), 0600); }

    void install_recorder() {
        const fs::path script = root_ / "record-url";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_path() << "'\n";
        fs::permissions(script, fs::perms(0755));
        std::ofstream(root_ / "data/applications/vtr-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root_ / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=vtr-test-browser.desktop\n";
    }

private:
    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(ExternalLinks, RealHandlerGetsTheAddressUnchanged) {
    PrivateDesktop desktop;
    desktop.install_recorder();
    desktop.await_record();
    const std::string url = "https://Docs.Kestrane.example/Vantrove/Guide?Topic=Scan&x=%41#Part";
    auto opened = open_external_url(url);
    ASSERT_TRUE(opened) << fmt_app_error(opened.error());
    // The handler runs on its own: opening the FIFO waits for it, the read ends
    // when it has written the whole address.
    std::ifstream in(desktop.record_path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str(), url);
}

TEST(ExternalLinks, NoHandlerIsReported) {
    PrivateDesktop desktop;
    auto opened = open_external_url("https://kestrane.example/vantrove");
    ASSERT_FALSE(opened);
    const std::string text = fmt_app_error(opened.error());
    EXPECT_TRUE(text.starts_with("Unable to open URL: ")) << text;
    EXPECT_NE(text, "Unable to open URL: Opening this URL is not allowed") << text;
}

TEST(ExternalLinks, NoBrowserIsStartedAsRootForAUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "the refusal applies to a program running as root";
    PrivateDesktop desktop;
    desktop.install_recorder();
    ::setenv("SUDO_UID", "1000", 1);
    auto opened = open_external_url("https://kestrane.example/vantrove");
    ASSERT_FALSE(opened);
    EXPECT_EQ(fmt_app_error(opened.error()),
              "Unable to open URL: not opened while running as root: https://kestrane.example/vantrove");
    // The refusal comes before any handler is looked up or started.
    EXPECT_FALSE(fs::exists(desktop.record_path()));
}
