// The table of file-system families: each name the probe or a listing can give
// reaches exactly the row that scans it, and every row carries what the driver asks
// of it, so a new row cannot leave a step without its body or its texts.
#include <gtest/gtest.h>

#include "scan/fs_family_table.h"

namespace vtr {
namespace {

TEST(FsFamilyTable, EachNameFindsItsOwnRowAndUnknownNamesNone) {
    struct Case {
        const char* fs_type;
        const char* family;   // nullptr: no row
    };
    const Case cases[] = {
        {"NTFS", "NTFS"},        {"ntfs", "NTFS"},         {"FAT", "FAT12/16/32"}, {"FAT12", "FAT12/16/32"},
        {"fat16", "FAT12/16/32"}, {"FAT32", "FAT12/16/32"}, {"exFAT", "exFAT"},      {"EXFAT", "exFAT"},
        {"ext2", "ext2/3/4"},    {"ext-3", "ext2/3/4"},    {"EXT4", "ext2/3/4"},    {"vfat", nullptr},
        {"hfs", nullptr},        {"NTFS ", nullptr},       {"", nullptr},           {"RAW", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs_type);
        const FsFamily* family = find_fs_family(c.fs_type);
        if (c.family == nullptr) {
            EXPECT_EQ(family, nullptr);
            continue;
        }
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->name, c.family);
        // No two rows claim one name: the first match is the only one.
        size_t claims = 0;
        for (const FsFamily& row : fs_families()) claims += row.recognises(c.fs_type) ? 1 : 0;
        EXPECT_EQ(claims, 1u);
    }
}

TEST(FsFamilyTable, EveryRowHasItsStepsAndTheirTexts) {
    ASSERT_EQ(fs_families().size(), 4u);
    for (const FsFamily& row : fs_families()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_NE(row.recognises, nullptr);
        EXPECT_NE(row.run_metadata_steps, nullptr);
        EXPECT_NE(row.carving_map, nullptr);
        EXPECT_FALSE(row.map_texts.missing_warning.empty());
        EXPECT_TRUE(row.units.metadata_stage);
        // A family is scanned either through the MFT (its own Step 0 and Step 2) or
        // by a deleted-entry scan with every text that step says.
        if (row.units.residual_mft_stage) {
            EXPECT_NE(row.read_volume_information, nullptr);
            EXPECT_EQ(row.entry_scan, nullptr);
        } else {
            EXPECT_NE(row.entry_scan, nullptr);
            EXPECT_FALSE(row.entry_texts.start_message.empty());
            EXPECT_FALSE(row.entry_texts.error_warning.empty());
            EXPECT_FALSE(row.entry_texts.completion_message.empty());
            EXPECT_FALSE(row.entry_texts.residual_warning.empty());
            EXPECT_FALSE(row.map_texts.error_warning.empty());
        }
    }
}

}  // namespace
}  // namespace vtr
