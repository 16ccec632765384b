/*
 * Checks copying a prefix, resizing with a fill byte and trimming two characters from both ends of
 * a text, including requests longer than the input.
 */
#include "disk/byte_text_helpers.h"

#include <gtest/gtest.h>

namespace vtr {
namespace {

TEST(ByteTextHelpers, PrefixResizeAndTrim) {
    const Bytes bytes = {1, 2, 3, 4};
    EXPECT_EQ(copy_prefix_bytes(bytes, 2), (Bytes{1, 2}));
    EXPECT_EQ(copy_prefix_bytes(bytes, 10), bytes);
    EXPECT_TRUE(copy_prefix_bytes(ByteView(), 3).empty());

    Bytes grown = bytes;
    resize_bytes(grown, 6, 0xEE);
    EXPECT_EQ(grown, (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
    resize_bytes(grown, 1, 0xEE);
    EXPECT_EQ(grown, (Bytes{1}));

    // Trimming stops at the first other character, so the inner ". " stays.
    EXPECT_EQ(trim_chars_both_ends(" .report. txt. ", ' ', '.'), "report. txt");
    EXPECT_EQ(trim_chars_both_ends(". . .", ' ', '.'), "");
    EXPECT_EQ(trim_chars_both_ends("name", ' ', '.'), "name");
}

}  // namespace
}  // namespace vtr
