#include "windows_sources/history_name_key.h"

#include <gtest/gtest.h>

#include "util/hash.h"

namespace vtr {
namespace {

TEST(HistoryNameKey, DropsTheLastStampedGroupAndFoldsAscii) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"Report (2023_05_01 10_00_00 UTC).docx", "report.docx"},
        {"notes (2024_02_03 08_15_00 UTC).txt", "notes.txt"},
        {"report.docx", "report.docx"},
        {"photo (1).jpg", "photo (1).jpg"},
        {"Budget (UTC).xlsx", "budget.xlsx"},
        // Only the last group is looked at.
        {"a (utc) b (x).txt", "a (utc) b (x).txt"},
        {"a (x) b (utc).txt", "a (x) b.txt"},
        // A ")" before the last " (" is no group.
        {"x) y (utc", "x) y (utc"},
        {"(utc).txt", "(utc).txt"},
        {" (utc)", ""},
        {"", ""},
        // Letters beyond ASCII are kept as they are.
        {"\xC3\x89T\xC3\x89 (UTC).TXT", "\xC3\x89t\xC3\x89.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history_name_key(c.name), c.key);
        EXPECT_EQ(history_name_key_hash(c.name), fnv1a64(c.key));
    }
}

}  // namespace
}  // namespace vtr
