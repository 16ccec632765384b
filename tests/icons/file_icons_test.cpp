// File-type icons: the argument rule, and a real icon from the theme.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "icons/file_icons.h"

using namespace vtr::app;

TEST(FileIcons, ArgumentRule) {
    struct Case {
        std::string raw;
        std::optional<std::string> looked_up;
    };
    const Case cases[] = {
        {"png", "png"},
        {" .PNG ", "png"},
        {"...png", "png"},
        {"\xC2\xA0png\xE2\x80\x83", "png"},  // no-break space and em space trimmed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"...", std::nullopt},
        {". png", std::nullopt},  // the space after the dots stays
        {"tar.gz", std::nullopt},
        {"../x", std::nullopt},
        {"it's", std::nullopt},
        {"\xC3\x89" "BC", std::nullopt},
        {std::string(24, 'a'), std::string(24, 'a')},
        {std::string(25, 'a'), std::nullopt},
        {"Mp4", "mp4"},
        {"png\xC2\xA0\xA0", "png"},  // a stray continuation byte goes with the space before it
        {"png\xA0", std::nullopt},      // a lone continuation byte is no space
        {"\xC0\xA0png", std::nullopt},  // nor is an overlong encoding of one
        {"\x0Bpng", std::nullopt},      // a vertical tab is not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(normalized_icon_extension(c.raw), c.looked_up) << c.raw;
}

// The white space trimmed is exactly what the desktop's own library calls white space,
// over every character there is.
TEST(FileIcons, TrimsWhatTheDesktopCallsWhiteSpace) {
    size_t spaces = 0;
    for (gunichar c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char utf8[8];
        const std::string around(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
        std::optional<std::string> expected;
        if (g_unichar_isspace(c)) {
            expected = "png";
            ++spaces;
        } else if (c < 0x80 && g_ascii_isalnum(static_cast<char>(c))) {
            const std::string lower(1, g_ascii_tolower(static_cast<char>(c)));
            expected = lower + "png" + lower;
        }
        ASSERT_EQ(normalized_icon_extension(around + "png" + around), expected) << "U+" << std::hex << c;
    }
    EXPECT_GT(spaces, 20u);
}

TEST(FileIcons, PdfGivesARealPngAndUnknownGivesNull) {
    auto pdf = get_default_file_icon("pdf");
    ASSERT_TRUE(pdf);
    ASSERT_TRUE(pdf->has_value()) << "the Adwaita theme has a document icon";
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE((*pdf)->starts_with(prefix));
    gsize size = 0;
    guchar* png = g_base64_decode((*pdf)->c_str() + prefix.size(), &size);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png, size, nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), FILE_ICON_SIZE_PX);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), FILE_ICON_SIZE_PX);
    g_object_unref(loader);
    g_free(png);

    EXPECT_EQ(*get_default_file_icon(" .PDF"), *pdf) << "the same answer for the same extension";
    auto unknown = get_default_file_icon("zzqqxv");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value()) << "an unknown type keeps the page's own kind icon";
    EXPECT_FALSE(get_default_file_icon("../pdf")->has_value());
}

// The command-line driver does not link GTK (it is opened on the first lookup), so
// its answers come through that path in a process that held no GTK before.
TEST(FileIcons, AProcessWithoutGtkLinkedAnswersTheSameIcons) {
    const std::string cli = std::string(VTR_BINARY_DIR) + "/tools/vantrove-cli";
    if (::access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "vantrove-cli is not built";
    for (const std::string extension : {"pdf", "zzqqxv"}) {
        const std::string command = cli + " invoke get_default_file_icon '{\"extension\":\"" + extension + "\"}'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ASSERT_EQ(::pclose(pipe), 0) << extension;
        const auto here = get_default_file_icon(extension);
        ASSERT_TRUE(here);
        const std::string expected = here->has_value() ? "\"" + **here + "\"\n" : "null\n";
        EXPECT_EQ(out, expected) << extension;
    }
    EXPECT_NE(get_default_file_icon("pdf")->value_or(""), "") << "the case that goes through GTK is covered";
}
