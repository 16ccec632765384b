#include "windows_sources/shortcut_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/copysrc_cases.h"

namespace vtr {
namespace {

constexpr uint32_t OWN_SERIAL = 0x1234ABCD;
constexpr uint32_t FOREIGN_SERIAL = 0x0BADF00D;

struct ShortcutCase {
    const char* name;
    bool has_link_info;  // a LinkInfo with a VolumeID was read
    uint32_t serial;
    std::optional<std::string> target;
};

// What each generated shortcut gives: its drive serial and the target, or why not.
const ShortcutCase SHORTCUT_CASES[] = {
    {"ascii", true, OWN_SERIAL, "C:\\Users\\bob\\Documents\\report.docx"},
    // The UTF-16 path wins over the ANSI one, which holds "?" for each Cyrillic letter.
    {"unicode", true, OWN_SERIAL, "C:\\Users\\bob\\\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.docx"},
    {"unicode_jose", true, OWN_SERIAL, "C:\\Users\\Jos\xC3\xA9\\report.docx"},
    // ANSI only: "Jos" and a byte of some code page, never cut to C:\Users\Jos.
    {"ansi_jose", true, OWN_SERIAL, std::nullopt},
    {"question", true, OWN_SERIAL, std::nullopt},
    {"star", true, OWN_SERIAL, std::nullopt},
    {"slashes", true, OWN_SERIAL, std::nullopt},
    // A path in the item-id list is not the target: LinkInfo's is.
    {"two_paths", true, OWN_SERIAL, "C:\\Users\\bob\\a.txt"},
    {"lowercase_drive", true, OWN_SERIAL, "c:\\users\\bob\\a.txt"},
    {"foreign_serial", true, FOREIGN_SERIAL, "C:\\Users\\bob\\a.txt"},
    {"unterminated_ansi", true, OWN_SERIAL, std::nullopt},
    {"drive_only", true, OWN_SERIAL, std::nullopt},
    {"base_offset_past_end", true, OWN_SERIAL, std::nullopt},
    {"no_linkinfo", false, 0, std::nullopt},
    {"no_local_path_flag", false, 0, std::nullopt},
    {"volume_offset_past_end", false, 0, std::nullopt},
    {"linkinfo_size_past_end", false, 0, std::nullopt},
    {"linkinfo_size_small", false, 0, std::nullopt},
    {"truncated_header", false, 0, std::nullopt},
    {"empty", false, 0, std::nullopt},
};

TEST(ShortcutFile, GeneratedShortcutsGiveTheirSerialAndTarget) {
    for (const ShortcutCase& c : SHORTCUT_CASES) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = test::copysrc_case(std::string("lnk/") + c.name + ".lnk");
        const std::optional<ShortcutLinkInfo> info = read_shortcut_link_info(bytes);
        ASSERT_EQ(info.has_value(), c.has_link_info);
        if (!info) continue;
        EXPECT_EQ(info->drive_serial, c.serial);
        EXPECT_EQ(info->target, c.target);
    }
}

TEST(ShortcutFile, EveryCutOfAShortcutReadsSafely) {
    const Bytes whole = test::copysrc_case("lnk/unicode.lnk");
    ASSERT_FALSE(whole.empty());
    size_t with_target = 0;
    for (size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const std::optional<ShortcutLinkInfo> info = read_shortcut_link_info(cut);
        if (info && info->target) {
            ++with_target;
            EXPECT_EQ(*info->target, "C:\\Users\\bob\\\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.docx");
        }
    }
    // Only cuts that keep the whole LinkInfo (and its trailing terminator) give it.
    EXPECT_GE(with_target, 1u);
    EXPECT_LE(with_target, 5u);
}

TEST(ShortcutFile, PickTakesTheFirstAbsolutePathWithABackslash) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {"slashes first", {"C:/x", "C:\\Users\\bob\\a.txt"}, "C:\\Users\\bob\\a.txt"},
        {"first wins", {"C:\\a.txt", "D:\\b.txt"}, "C:\\a.txt"},
        {"slash root with backslash later", {"C:/Users\\a.txt"}, "C:/Users\\a.txt"},
        {"relative", {"Users\\a.txt"}, std::nullopt},
        {"drive only", {"C:\\"}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick_shortcut_target(c.texts), c.picked);
    }
}

}  // namespace
}  // namespace vtr
