#include <gtest/gtest.h>

#include "ntfs/file_record.h"
#include "ntfs/recycle_bin.h"
#include "support/ntfs_generators.h"

using namespace vtr;

namespace {

const uint64_t DELETED_AT = gen::filetime_from_unix_ms(1'700'000'000'000);

// Only name and parent vary, since the checks on these records depend on nothing else. file_name
// must be given a value before its fields can be set through the arrow.
MftRecord record_named(std::string name, uint64_t parent) {
    MftRecord r;
    r.record_number = 300;
    r.file_name = FileNameAttr{};
    r.file_name->name = std::move(name);
    r.file_name->parent_reference = parent;
    return r;
}

// \$Recycle.Bin\S-1-5-21 as records 36 and 37.
DirectoryMap recycle_map() {
    DirectoryMap map;
    // Each value is a folder's name and its parent record; 5 is the NTFS root directory. Record 38
    // hangs off the root beside the bin, so it serves as the folder outside it.
    map[36] = {"$RECYCLE.BIN", 5};
    map[37] = {"S-1-5-21-1000", 36};
    map[38] = {"Other", 5};
    return map;
}

}  // namespace

TEST(RecycleBin, ParsesVersion1AndVersion2InfoFiles) {
    const std::string path = "C:\\Users\\a\\Desktop\\report.docx";
    for (const gen::Bytes& file : {gen::make_recycle_info_v1(path, 5000, DELETED_AT),
                                   gen::make_recycle_info_v2(path, 5000, DELETED_AT)}) {
        const auto info = parse_recycle_info(ByteView(file));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(*info, (RecycleInfo{path, "report.docx", 5000, 1'700'000'000'000}));
    }
    const gen::Bytes v2 = gen::make_recycle_info_v2(path, 1, DELETED_AT);
    // The path has 30 characters and the stored count includes the terminating NUL, giving 31
    // UTF-16 units. They follow 28 bytes: a 24-byte header and the 4-byte count at offset 24.
    EXPECT_EQ(v2.size(), 28u + 31 * 2);
    EXPECT_EQ(ByteView(v2).le32(24), 31u);
}

TEST(RecycleBin, RefusesShortOrImplausibleInfoFiles) {
    const gen::Bytes v2 = gen::make_recycle_info_v2("D:\\x.txt", 1, DELETED_AT);
    // 23 bytes cut into the 24-byte header; 24 bytes hold it whole but leave nothing of the count
    // behind it.
    EXPECT_FALSE(parse_recycle_info(ByteView(v2.data(), 23)).has_value());
    EXPECT_FALSE(parse_recycle_info(ByteView(v2.data(), 24)).has_value());
    // The name really takes 9 units, or 18 bytes. A count of 4096 would need 8192 bytes, far past
    // the end of the buffer.
    for (uint32_t bad_length : {0u, 4096u}) {
        gen::Bytes b = v2;
        gen::put32(b, 24, bad_length);
        EXPECT_FALSE(parse_recycle_info(ByteView(b)).has_value()) << bad_length;
    }
    EXPECT_FALSE(parse_recycle_info(ByteView(gen::make_recycle_info_v2("bare-name.txt", 1, DELETED_AT))).has_value());
    EXPECT_FALSE(parse_recycle_info(ByteView(gen::make_recycle_info_v1("C:\\a\x01.txt", 1, DELETED_AT))).has_value());
    // A FILETIME of 5 lies in 1601. The file is still accepted, and its time becomes 0 instead of
    // a negative number.
    const auto before_1970 = parse_recycle_info(ByteView(gen::make_recycle_info_v1("C:\\old.txt", 1, 5)));
    ASSERT_TRUE(before_1970.has_value());
    EXPECT_EQ(before_1970->deleted_ms, 0);
}

TEST(RecycleBin, PathRulesAndLastComponent) {
    EXPECT_TRUE(is_plausible_original_path("C:\\a\tb"));   // a TAB is allowed
    EXPECT_FALSE(is_plausible_original_path("C:\\a\xC2\x85"));   // U+0085
    EXPECT_FALSE(is_plausible_original_path("a:"));
    EXPECT_TRUE(is_plausible_original_path("a:b"));
    EXPECT_EQ(parse_recycle_info(ByteView(gen::make_recycle_info_v1("D:\\Old\\", 1, 0)))->original_name, "Old");
    // With nothing but separators there is no last component, so the whole path serves as the
    // name.
    EXPECT_EQ(parse_recycle_info(ByteView(gen::make_recycle_info_v1("\\\\//", 1, 0)))->original_name, "\\\\//");
    // Equally long plausible readings: the later (version 2) one wins.
    EXPECT_EQ(choose_recycle_path("C:\\aaa", {"D:\\bbb"}), "D:\\bbb");
    // Length decides only among plausible paths: "no separator" is the longest string here but is
    // passed over, and 7 characters beat 6.
    EXPECT_EQ(choose_recycle_path("C:\\aaaa", {"D:\\bbb", "no separator"}), "C:\\aaaa");
}

TEST(RecycleBin, NamesAndFolders) {
    // The prefix alone is not enough: at least one character must follow it. Its letter matches in
    // either case.
    EXPECT_FALSE(is_recycle_bin_name("$R"));
    EXPECT_FALSE(is_recycle_bin_name("$I"));
    EXPECT_TRUE(is_recycle_bin_name("$Rx"));
    EXPECT_TRUE(is_recycle_bin_name("$ix"));
    EXPECT_FALSE(is_recycle_bin_name("$Xx"));

    const DirectoryMap map = recycle_map();
    EXPECT_TRUE(is_under_recycle_bin(37, map));
    EXPECT_TRUE(is_under_recycle_bin(36, map));   // the folder itself counts
    EXPECT_FALSE(is_under_recycle_bin(38, map));
    EXPECT_FALSE(is_under_recycle_bin(37, DirectoryMap{}));
    EXPECT_TRUE(is_recycle_data_record(record_named("$RAB12.docx", 37), map));
    EXPECT_TRUE(is_recycle_info_record(record_named("$iAB12.docx", 37), map));
    EXPECT_FALSE(is_recycle_info_record(record_named("$RAB12.docx", 37), map));
    EXPECT_FALSE(is_recycle_data_record(record_named("$RAB12.docx", 38), map));

    // $Recycle.Bin as the 63rd ancestor is found, as the 64th it is not.
    for (size_t depth : {63u, 64u}) {
        DirectoryMap chain;
        chain[1000] = {"$Recycle.Bin", 5};
        // Each folder points at the one numbered just below it, so starting from 1000 + depth the
        // bin is exactly depth parent steps away.
        for (size_t i = 1; i <= depth; ++i) chain[1000 + i] = {"d", 1000 + i - 1};
        EXPECT_EQ(is_under_recycle_bin(1000 + depth, chain), depth == 63) << depth;
    }
    // A folder that is its own parent must end the walk with false, not keep it running.
    DirectoryMap self;
    self[9] = {"loop", 9};
    EXPECT_FALSE(is_under_recycle_bin(9, self));
}

TEST(RecycleBin, PairsDataWithInfoAndBuildsOrphanInfoCandidates) {
    RecycleInfoMap map;
    RecycleItem item;
    item.info = {"C:\\Users\\a\\Report.PDF", "Report.PDF", 777, 1'700'000'000'000};
    item.record_number = 301;
    item.parent_record = 37;
    item.created_ms = 11;
    item.accessed_ms = 33;
    map[{37, "ab12.pdf"}] = item;
    // Its original name is only blanks. It stays in the map through all the builds below, yet must
    // not yield a candidate.
    RecycleItem nameless = item;
    nameless.info = {"C:\\  ", "  ", 1, 0};
    nameless.record_number = 302;
    map[{37, "zz.txt"}] = nameless;

    // The text after $R is lowered to "ab12.pdf" and looked up together with parent 37, so both
    // the kind of name and the folder have to fit.
    EXPECT_EQ(find_recycle_info_for_data(record_named("$RAB12.PDF", 37), map), item.info);
    EXPECT_FALSE(find_recycle_info_for_data(record_named("$IAB12.PDF", 37), map).has_value());
    EXPECT_FALSE(find_recycle_info_for_data(record_named("$RAB12.PDF", 38), map).has_value());

    const auto candidates = build_recycle_info_candidate(map, {});
    ASSERT_EQ(candidates.size(), 1u);
    const RecoverableFile& c = candidates[0];
    EXPECT_EQ(c.id, "recycle-info-301");
    EXPECT_EQ(c.name, "Report.PDF");
    EXPECT_EQ(c.path, "C:\\Users\\a\\Report.PDF");
    EXPECT_EQ(c.extension, "pdf");
    EXPECT_EQ(c.size, 777u);
    EXPECT_EQ(c.quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(c.source, DiscoverySource::RecycleBin);
    EXPECT_EQ(c.record_number, 301u);
    EXPECT_EQ(c.parent_record, 37u);
    EXPECT_EQ(c.created_ms, 11);
    // The deletion time stands in for the modification time, as the info file holds no other date.
    EXPECT_EQ(c.modified_ms, 1'700'000'000'000);
    EXPECT_EQ(c.accessed_ms, 33);
    EXPECT_EQ(c.notes, (std::vector<std::string>{
                           "Recycle Bin $I metadata survived, but the matching $R data MFT record is missing or reused",
                           "content sample unavailable because the original Recycle Bin data record is missing or reused",
                           "Recycle Bin deleted timestamp: 1700000000000",
                           "Recycle Bin original path: C:\\Users\\a\\Report.PDF"}));

    // The second argument holds keys already paired with a data record; their info is not reported
    // again.
    EXPECT_TRUE(build_recycle_info_candidate(map, {{37, "ab12.pdf"}}).empty());
    // A zero deletion time means unknown: the timestamp note is dropped, leaving three of the
    // four.
    map[{37, "ab12.pdf"}].info.deleted_ms = 0;
    const auto undated = build_recycle_info_candidate(map, {});
    ASSERT_EQ(undated.size(), 1u);
    EXPECT_EQ(undated[0].modified_ms, 0);
    EXPECT_EQ(undated[0].notes.size(), 3u);
}
