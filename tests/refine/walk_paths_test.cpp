// Paths of the deleted-entry walks: cut where they pass the limit, the cut carried
// to everything below, the length counted in UTF-16 units as Windows counts it.
#include <gtest/gtest.h>

#include <string>

#include "refine/walk_bounds.h"

namespace vtr {
namespace {

TEST(WalkPaths, CountsUtf16UnitsNotBytes) {
    struct Case {
        std::string text;
        size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"\\abc", 4},
        {"\\Jos\xC3\xA9", 5},                 // two bytes, one unit
        {"\\\xE6\x96\x87\xE6\x9B\xB8", 3},    // three bytes each, one unit each
        {"\\\xF0\x9F\x93\xB7.jpg", 7},        // four bytes, a surrogate pair
    };
    for (const Case& c : cases) EXPECT_EQ(path_chars(c.text), c.units) << c.text;
}

TEST(WalkPaths, APathPastTheLimitStartsAgainAtTheNameAndEverythingBelowIsCut) {
    bool cut = true;
    EXPECT_EQ(bounded_child_path("\\", "a.txt", false, cut), "\\a.txt");
    EXPECT_FALSE(cut);

    // Exactly at the limit the path is whole; one unit more and it is cut.
    const std::string name(250, 'n');
    const std::string parent = "\\" + std::string(MAX_PATH_CHARS - 1 - 1 - name.size(), 'p');
    EXPECT_EQ(bounded_child_path(parent, name, false, cut), parent + "\\" + name);
    EXPECT_FALSE(cut);
    EXPECT_EQ(bounded_child_path(parent + "p", name, false, cut), "\\" + name);
    EXPECT_TRUE(cut);

    // Non-ASCII names count as characters: 20,000 two-byte characters (40,000
    // bytes) under a short folder stay whole.
    std::string wide;
    for (int i = 0; i < 20000; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(bounded_child_path("\\d", wide, false, cut), "\\d\\" + wide);
    EXPECT_FALSE(cut);

    // Below a cut folder the path is short again but no longer reaches the root.
    EXPECT_EQ(bounded_child_path("\\" + name, "b.bin", true, cut), "\\" + name + "\\b.bin");
    EXPECT_TRUE(cut);
}

// A chain of long names deeper than the limit: every path stays within it, so the
// walk's memory grows with the depth, not with its square.
TEST(WalkPaths, ADeepChainKeepsEveryPathWithinTheLimit) {
    const std::string name(255, 'x');
    std::string path = "\\";
    bool cut = false;
    int cuts = 0;
    for (int depth = 0; depth < 1000; ++depth) {
        const bool parent_cut = cut;
        path = bounded_child_path(path, name, parent_cut, cut);
        ASSERT_LE(path_chars(path), MAX_PATH_CHARS);
        if (cut && !parent_cut) ++cuts;
        if (parent_cut) {
            EXPECT_TRUE(cut);
        }
    }
    EXPECT_EQ(cuts, 1);
    EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace vtr
