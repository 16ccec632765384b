/*
 * Checks how names found in NTFS MFT slack are carried over to files that have data but lack a
 * trustworthy name. Three builders make the inputs: a donor with a name and times but no data
 * runs, a signature hit known by its offset, and a residual MFT record with one data run. The
 * tests pass targets and donors to the two matching functions, which edit the targets in place,
 * and then read back names, paths and notes. The carved tests turn on a key of size and extension
 * that must be unique on both sides, while the residual tests turn on a unique size plus some
 * confirmation. The last test runs the residual matching through the index kept for a stage.
 */
#include "refine/slack_names.h"

#include <gtest/gtest.h>

#include "ntfs/directory_map.h"
#include "refine/final_order.h"

using namespace vtr;

namespace {

// The parent record 77 and the times 100, 200 and 300 are fixed marks: a target showing them can
// only have taken them from a donor, since the other builders leave these fields unset.
RecoverableFile donor(std::string id, std::string name, uint64_t size, std::optional<std::string> extension) {
    RecoverableFile f;
    f.id = std::move(id);
    // Copied rather than moved, because the path on the next line still needs the name.
    f.name = name;
    f.path = "\\Users\\alice\\" + name;
    f.extension = std::move(extension);
    f.size = size;
    f.source = DiscoverySource::NtfsMftSlack;
    f.quality = RecoveryQuality::Unsupported;
    f.parent_record = 77;
    f.created_ms = 100;
    f.modified_ms = 200;
    f.accessed_ms = 300;
    return f;
}

RecoverableFile hit(uint64_t offset, uint64_t size, std::optional<std::string> extension) {
    RecoverableFile f;
    f.id = "sig-" + std::to_string(offset);
    // The extension has to be read here, before it is moved into the field below.
    f.name = "carved_" + std::to_string(offset) + (extension ? "." + *extension : "");
    f.path = "\\carved\\" + f.name;
    f.extension = std::move(extension);
    f.size = size;
    f.source = DiscoverySource::Signature;
    f.raw_offset = offset;
    return f;
}

// An empty name leaves the path as the bare folder \Users\bob\, which is how the tests recognise a
// nameless record that was left alone.
RecoverableFile residual(std::string name, uint64_t size, std::optional<std::string> extension) {
    RecoverableFile f;
    f.id = "raw-" + name + std::to_string(size);
    f.name = std::move(name);
    f.path = "\\Users\\bob\\" + f.name;
    f.extension = std::move(extension);
    f.size = size;
    f.source = DiscoverySource::MftCarved;
    f.quality = RecoveryQuality::Partial;
    f.data_runs = {DataRun{0, 10, 3, 40960, size}};
    return f;
}

const std::string CARVED_NOTE = "File name and original directory were matched from NTFS MFT slack candidate ";
// Residual notes are compared by this ending alone, so the wording before it is not pinned by
// these tests.
const std::string RESIDUAL_TAIL = "; data runs are taken from a residual MFT record with the same unique size";

}  // namespace

TEST(SlackNames, CarvedHitTakesTheOneDonorOfItsKey) {
    const std::vector<RecoverableFile> donors = {donor("slack-1", "Report.DOCX", 12345, "DOCX")};
    // The extension differs from the donor's in case only. The match must still happen, and the
    // donor's spelling DOCX must replace docx.
    std::vector<RecoverableFile> hits = {hit(1048576, 12345, "docx")};
    match_slack_names_to_carved(hits, donors);
    EXPECT_EQ(hits[0].name, "Report.DOCX");
    EXPECT_EQ(hits[0].path, "\\Users\\alice\\Report.DOCX");
    EXPECT_EQ(hits[0].extension, "DOCX");
    EXPECT_EQ(hits[0].parent_record, 77u);
    EXPECT_EQ(hits[0].created_ms, 100);
    EXPECT_EQ(hits[0].modified_ms, 200);
    EXPECT_EQ(hits[0].accessed_ms, 300);
    // Identity and location stay the hit's own: only the descriptive fields come from the donor.
    EXPECT_EQ(hits[0].id, "sig-1048576");
    EXPECT_EQ(hits[0].raw_offset, 1048576u);
    EXPECT_EQ(hits[0].notes, std::vector<std::string>{CARVED_NOTE + "slack-1"});
}

TEST(SlackNames, CarvedMatchingNeedsOneDonorAndOneHitPerKey) {
    struct Case {
        const char* name;
        std::vector<RecoverableFile> donors;
        std::vector<RecoverableFile> hits;
        // One flag per hit, in the order of the hits; the loop below indexes both with the same
        // number.
        std::vector<bool> named;
    };
    // Repeating the same donor does not make its key ambiguous, but two different donors do. In
    // the shared-donor row, jpg and JPG fold into one key of size 8000, so neither hit is named.
    const Case cases[] = {
        {"two donors of the key", {donor("s1", "a.jpg", 4096, "jpg"), donor("s2", "b.jpg", 4096, "jpg")},
         {hit(0, 4096, "jpg")}, {false}},
        {"one donor repeated", {donor("s1", "a.jpg", 4096, "jpg"), donor("s1", "a.jpg", 4096, "jpg")},
         {hit(0, 4096, "jpg")}, {true}},
        {"two hits share the donor", {donor("s1", "a.jpg", 8000, "jpg")},
         {hit(0, 8000, "jpg"), hit(65536, 8000, "JPG")}, {false, false}},
        {"other extension", {donor("s1", "a.png", 8000, "png")}, {hit(0, 8000, "jpg")}, {false}},
        {"hit without extension", {donor("s1", "a", 8000, "jpg")}, {hit(0, 8000, std::nullopt)}, {false}},
        {"donor of size 0", {donor("s1", "a.jpg", 0, "jpg")}, {hit(0, 0, "jpg")}, {false}},
        {"donor without extension", {donor("s1", "a", 8000, std::nullopt)}, {hit(0, 8000, "jpg")}, {false}},
    };
    for (const Case& c : cases) {
        // Matching edits its list, so it works on a copy and the case keeps the original names to
        // compare with.
        std::vector<RecoverableFile> hits = c.hits;
        match_slack_names_to_carved(hits, c.donors);
        for (size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(hits[i].name != c.hits[i].name, c.named[i]) << c.name << " hit " << i;
    }
}

// Two hits of one size must both survive the final list with their own names: one
// donor's name on both would make them duplicates and lose one file's data.
TEST(SlackNames, TwoHitsSharingADonorBothSurviveFinalizing) {
    std::vector<RecoverableFile> results = {donor("s1", "holiday.jpg", 8000, "jpg")};
    std::vector<RecoverableFile> hits = {hit(4096, 8000, "jpg"), hit(1 << 20, 8000, "jpg")};
    // If both hits took the donor's name, they would share the path \Users\alice\holiday.jpg, the
    // size 8000 and the modified time 200, and so count as one file in the final list.
    match_slack_names_to_carved(hits, results);
    results.insert(results.end(), hits.begin(), hits.end());
    finalize_results(results);
    size_t carved = 0;
    for (const RecoverableFile& f : results)
        if (f.source == DiscoverySource::Signature) {
            ++carved;
            EXPECT_EQ(f.name.rfind("carved_", 0), 0u) << f.name;
        }
    // Without this count the loop would also pass if finalizing had dropped a hit.
    EXPECT_EQ(carved, 2u);
}

TEST(SlackNames, ResidualRecordsKeepTheirOwnNames) {
    const std::vector<RecoverableFile> donors = {donor("s7", "shot7.bmp", 10000, "bmp"),
                                                 donor("s9", "big.iso", 9000000, "iso")};
    struct Case {
        const char* name;
        RecoverableFile target;
        std::string path;  // after matching
        std::string file_name;
        bool noted;
    };
    // There is no extension here, so the modified time of 200, equal to the donor's, is the only
    // confirmation.
    RecoverableFile nameless_time = residual("", 10000, std::nullopt);
    nameless_time.modified_ms = 200;
    RecoverableFile nameless_ext = residual("", 10000, "BMP");
    RecoverableFile nameless_nothing = residual("", 10000, std::nullopt);
    // Nothing but the size agrees, yet 9000000 bytes is above 8 MiB (8388608), where a unique size
    // is enough; the same record with 10000 bytes is refused.
    RecoverableFile nameless_big = residual("", 9000000, std::nullopt);
    // The names agree when case is ignored. The donor supplies the path, while the record keeps
    // its own spelling SHOT7.bmp.
    RecoverableFile fragment = residual("SHOT7.bmp", 10000, "bmp");
    fragment.path = "\\?\\SHOT7.bmp";
    fragment.notes = {NOTE_INCOMPLETE_CHAIN};
    RecoverableFile fragment_other = residual("shot1.bmp", 10000, "bmp");
    fragment_other.path = "\\?\\shot1.bmp";
    fragment_other.notes = {NOTE_INCOMPLETE_CHAIN};
    // The extension would confirm this record and the next one, so each is refused only for its
    // quality or its missing runs.
    RecoverableFile unsupported = residual("", 10000, "bmp");
    unsupported.quality = RecoveryQuality::Unsupported;
    RecoverableFile no_data = residual("", 10000, "bmp");
    no_data.data_runs.clear();
    const Case cases[] = {
        {"named record", residual("shot1.bmp", 10000, "bmp"), "\\Users\\bob\\shot1.bmp", "shot1.bmp", false},
        {"nameless, equal time", nameless_time, "\\Users\\alice\\shot7.bmp", "shot7.bmp", true},
        {"nameless, equal extension", nameless_ext, "\\Users\\alice\\shot7.bmp", "shot7.bmp", true},
        {"nameless, nothing confirms", nameless_nothing, "\\Users\\bob\\", "", false},
        {"nameless, 8 MiB or more", nameless_big, "\\Users\\alice\\big.iso", "big.iso", true},
        {"fragment with the donor's name", fragment, "\\Users\\alice\\shot7.bmp", "SHOT7.bmp", true},
        {"fragment with another name", fragment_other, "\\?\\shot1.bmp", "shot1.bmp", false},
        {"unsupported", unsupported, "\\Users\\bob\\", "", false},
        {"no data", no_data, "\\Users\\bob\\", "", false},
    };
    for (const Case& c : cases) {
        // Each case gets its own call: most share the size 10000 and would make each other
        // ambiguous in one list.
        std::vector<RecoverableFile> targets = {c.target};
        match_slack_names_to_residual(targets, donors);
        EXPECT_EQ(targets[0].path, c.path) << c.name;
        EXPECT_EQ(targets[0].name, c.file_name) << c.name;
        const bool noted = !targets[0].notes.empty() && targets[0].notes.back().ends_with(RESIDUAL_TAIL);
        EXPECT_EQ(noted, c.noted) << c.name;
        if (c.noted) {
            EXPECT_EQ(targets[0].id, c.target.id);
            EXPECT_EQ(targets[0].data_runs, c.target.data_runs);
            // Once the donor supplies the folder, the note about an incomplete chain no longer
            // holds and must be gone.
            EXPECT_EQ(std::count(targets[0].notes.begin(), targets[0].notes.end(), NOTE_INCOMPLETE_CHAIN), 0)
                << c.name;
        }
    }
}

TEST(SlackNames, ResidualSizeMustBeUniqueAmongTheCallsTargets) {
    const std::vector<RecoverableFile> donors = {donor("s7", "shot7.bmp", 10000, "bmp")};
    std::vector<RecoverableFile> targets = {residual("", 10000, "bmp"), residual("", 10000, "bmp")};
    match_slack_names_to_residual(targets, donors);
    EXPECT_EQ(targets[0].name, "");
    EXPECT_EQ(targets[1].name, "");
    // An ineligible record of the same size is not counted.
    targets[1].quality = RecoveryQuality::Unsupported;
    // The same list can be matched again because the first call left both names empty. Now only
    // the first record counts for size 10000.
    match_slack_names_to_residual(targets, donors);
    EXPECT_EQ(targets[0].name, "shot7.bmp");
    EXPECT_EQ(targets[1].name, "");
}

// The index built once per stage answers as the per-call lists do.
TEST(SlackNames, StageIndexIsBuiltOnceFromTheStagesResults) {
    std::vector<RecoverableFile> results = {donor("s7", "shot7.bmp", 10000, "bmp")};
    std::vector<RecoverableFile> preview;
    std::vector<std::string> warnings;
    uint64_t discovered = 0;
    VolumeInfo volume;
    ScanOptions options;
    std::optional<NtfsBootSummary> boot;
    ScanSink sink;
    StageMergeContext merge{results, preview, nullptr, volume, options, 0, boot, warnings, sink, discovered};
    const SlackDonorIndex& first = stage_slack_donors(merge);
    // Equal addresses show that the second call returns the stored index, not another one.
    EXPECT_EQ(&stage_slack_donors(merge), &first);
    ASSERT_EQ(first.donors.size(), 1u);
    std::vector<RecoverableFile> targets = {residual("", 10000, "bmp")};
    match_slack_names_to_residual(targets, first);
    EXPECT_EQ(targets[0].name, "shot7.bmp");
}
