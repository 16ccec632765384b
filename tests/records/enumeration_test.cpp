// Every enumeration's variant names, in numbering order: how each value is written,
// that each name (and its single-key map form) reads back to the same number, and
// the list an unknown name is refused with.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "json_test_support.h"
#include "records/candidate.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

// Writes a bare value with no record around it, so the returned text is just the quoted name.
template <class E>
std::string written(E value) {
    std::string out;
    json::Emitter<false> emitter(out);
    json::write_value(emitter, value);
    return out;
}

// Writes every value 0..n-1 and checks the names; for readable enumerations also
// reads each name and its map form back.
template <class E>
void expect_names(const std::vector<std::string>& names, bool readable) {
    // The index serves as the enumeration's number, so the order of the list is under test as much
    // as its spelling.
    for (size_t i = 0; i < names.size(); ++i) {
        const E value = static_cast<E>(i);
        EXPECT_EQ(written(value), "\"" + names[i] + "\"") << "variant " << i;
        EXPECT_EQ(to_text(value), names[i]) << "variant " << i;
        // The flag is checked at run time, so read_text<E> is still instantiated for the
        // enumerations that are only written and has to compile for them too.
        if (!readable) continue;
        auto plain = read_text<E>("\"" + names[i] + "\"");
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // enumeration.
        ASSERT_TRUE(plain) << names[i] << ": " << fmt_recovery_error(plain.error());
        EXPECT_EQ(*plain, value) << names[i];
        // The map form carries the name as its single key with a null value, such as {"Mft":null}.
        auto as_map = read_text<E>("{\"" + names[i] + "\":null}");
        ASSERT_TRUE(as_map) << names[i] << ": " << fmt_recovery_error(as_map.error());
        EXPECT_EQ(*as_map, value) << names[i];
    }
}

// Builds the tail of the reader's refusal message. For STATES it gives: one of `Deleted`, `InUse`,
// `Unknown`.
std::string listed(const std::vector<std::string>& names) {
    std::string text = "one of ";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ", `" : "`") + names[i] + "`";
    return text;
}

// A name's position is its number: Mft is 0, Signature 11 and AppArtifact 14. A new source placed
// anywhere but the end shifts the later ones and breaks the numbering checks.
const std::vector<std::string> SOURCES = {
    "Mft",          "MftCarved",      "RecycleBin",   "NtfsIndex", "NtfsUsn",  "NtfsMftSlack", "NtfsLogFile",
    "RecentShortcut", "FatDirectory", "ExFatDirectory", "ExtDirectory", "Signature", "LiveCopy", "ShadowCopy",
    "AppArtifact"};
const std::vector<std::string> QUALITIES = {"Excellent", "Partial", "OverwrittenRisk", "Unsupported"};
// Also the expected output of format_content_kind, so the display text and the stored name of a
// kind have to stay equal.
const std::vector<std::string> KINDS = {"Image",        "Video",   "Audio", "Document",  "Spreadsheet",
                                        "Presentation", "Archive", "Code",  "Executable"};
const std::vector<std::string> STATES = {"Deleted", "InUse", "Unknown"};
const std::vector<std::string> MEDIA = {"Ssd", "Hdd", "Unknown"};

}  // namespace

TEST(Enumerations, NamesInNumberingOrder) {
    expect_names<DiscoverySource>(SOURCES, true);
    expect_names<RecoveryQuality>(QUALITIES, true);
    expect_names<ContentKind>(KINDS, true);
    expect_names<FileState>(STATES, true);
    expect_names<StorageMediaKind>(MEDIA, true);
    // The enumerations passed with false are checked in the writing direction only.
    expect_names<ScanStepKey>({"VolumeInfo", "Metadata", "ResidualMft", "Signature"}, false);
    expect_names<StepStatus>({"Pending", "Running", "Completed", "Skipped", "Cancelled", "Failed"}, false);
    expect_names<ScanStage>({"Idle", "ReadingBootSector", "ReadingMft", "ParsingRecords", "SignatureScan",
                             "Completed", "Cancelled", "Failed"},
                            false);
    // The loops reach values by casting numbers, so this ties an enumerator's C++ name to its
    // number as well.
    EXPECT_EQ(DiscoverySource::Signature, static_cast<DiscoverySource>(11));
    for (size_t i = 0; i < KINDS.size(); ++i) EXPECT_EQ(format_content_kind(static_cast<ContentKind>(i)), KINDS[i]);
}

// Most of the refused names differ from a real one only in letter case, which shows that matching
// is case-sensitive. The SSD case goes through the map form and must give the same message as a
// plain string.
TEST(Enumerations, UnknownNamesListEveryVariantInOrder) {
    struct Case {
        std::string outcome;
        std::string expected;
    };
    const Case cases[] = {
        {text_outcome<DiscoverySource>("\"signature\""), "unknown variant `signature`, expected " + listed(SOURCES)},
        {text_outcome<RecoveryQuality>("\"excellent\""), "unknown variant `excellent`, expected " + listed(QUALITIES)},
        {text_outcome<ContentKind>("\"Text\""), "unknown variant `Text`, expected " + listed(KINDS)},
        {text_outcome<FileState>("\"deleted\""), "unknown variant `deleted`, expected " + listed(STATES)},
        {text_outcome<StorageMediaKind>("{\"SSD\":null}"), "unknown variant `SSD`, expected " + listed(MEDIA)},
    };
    for (const auto& c : cases) {
        // The prefix runs on past the list into the position text, so an extra variant at the end
        // of the reader's list would fail the comparison. Only the column number is left
        // unchecked.
        const std::string prefix = "JSON error: " + c.expected + " at line 1 column ";
        EXPECT_EQ(c.outcome.substr(0, prefix.size()), prefix) << c.outcome;
    }
}

TEST(Enumerations, UnknownIsEachEnumerationsOwnVariant) {
    EXPECT_EQ(read_text<FileState>("\"Unknown\"").value(), FileState::Unknown);
    EXPECT_EQ(read_text<StorageMediaKind>("\"Unknown\"").value(), StorageMediaKind::Unknown);
    // ContentKind has no such variant, so the name is refused. The first 37 characters cover the
    // message up to the closing backtick, leaving out the list of variants.
    EXPECT_EQ(text_outcome<ContentKind>("\"Unknown\"").substr(0, 37), "JSON error: unknown variant `Unknown`");
}

TEST(Enumerations, QualityOrderSortsExcellentFirst) {
    std::vector<RecoveryQuality> qualities = {RecoveryQuality::Unsupported, RecoveryQuality::Excellent,
                                              RecoveryQuality::OverwrittenRisk, RecoveryQuality::Partial};
    // No comparator is passed, so the result rests on the enumeration's own order. Excellent is 0
    // and Unsupported is 3, which means renumbering the variants would change how results sort.
    std::sort(qualities.begin(), qualities.end());
    EXPECT_EQ(qualities, (std::vector<RecoveryQuality>{RecoveryQuality::Excellent, RecoveryQuality::Partial,
                                                        RecoveryQuality::OverwrittenRisk,
                                                        RecoveryQuality::Unsupported}));
}
