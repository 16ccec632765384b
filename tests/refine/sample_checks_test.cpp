/*
 * Pins down how the first bytes of a candidate change its rating and notes. The tests go from the
 * parts to the whole: recognising cleared samples, normalising extensions, matching signatures,
 * adding notes once, and then judge_content_sample, which combines them. That function edits the
 * candidate in place, so the tests read the result from quality, notes and content_kind. Lowering
 * is one-way: a candidate that is already Unsupported stays so, and a second pass over the same
 * sample changes nothing.
 */
#include "refine/sample_checks.h"

#include <gtest/gtest.h>

#include <string>

using namespace vtr;
using namespace std::literals;

namespace {

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

// Takes a view so that samples can hold zero bytes. A literal with an embedded \x00 needs the sv
// suffix, since a plain literal would be cut at its first zero.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `zeros` zero bytes and the rest 0x41, zeros first.
Bytes zeros_then_letters(size_t total, size_t zeros) {
    // zeros must not exceed total, because the fill below writes that many bytes without a check.
    Bytes b(total, 0x41);
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
    return b;
}

// The messages are spelled out here instead of being taken from the code under test, so any change
// of wording fails these tests.
constexpr std::string_view ALL_ZERO =
    "content sample is all zero bytes; original data may have been cleared or overwritten";
constexpr std::string_view ALL_FF =
    "content sample is all 0xff bytes; original data may have been cleared or overwritten";
constexpr std::string_view REPEATED =
    "content sample is a single repeated byte; original data may have been cleared or overwritten";
constexpr std::string_view MOSTLY_ZERO =
    "content sample is mostly zero bytes; recovered data may be sparse, cleared, or partially overwritten";
// Added after one of the messages above, when a cleared sample covers the whole file.
constexpr std::string_view DEGENERATE =
    "content sample is degenerate; recovery from the original data location is disabled";

RecoverableFile candidate(std::string name, std::optional<std::string> extension, uint64_t size,
                          RecoveryQuality quality = RecoveryQuality::Excellent) {
    RecoverableFile f;
    f.id = "mft-1";
    f.name = std::move(name);
    f.extension = std::move(extension);
    f.size = size;
    f.quality = quality;
    return f;
}

}  // namespace

TEST(SampleChecks, DegenerateSamplesAndTheirMessages) {
    struct Case {
        const char* name;
        Bytes sample;
        bool degenerate;
        std::optional<std::string_view> message;
    };
    // Zeros and 0xff count as degenerate from one byte on, any other repeated byte from 1024.
    // Mostly zero is a weaker finding: it gives a message but is not degenerate, and it needs both
    // 4096 bytes and 95 % zeros. So 3892 of 4096 (95.02 %) is reported, while 3891 of 4096 and
    // 4054 of 4095 are not.
    const Case cases[] = {
        {"empty", {}, false, std::nullopt},
        {"one zero byte", repeated(1, 0), true, ALL_ZERO},
        {"100 zero bytes", repeated(100, 0), true, ALL_ZERO},
        {"4096 0xff", repeated(4096, 0xFF), true, ALL_FF},
        {"one 0x41", repeated(1, 0x41), false, std::nullopt},
        {"1023 of 0x41", repeated(1023, 0x41), false, std::nullopt},
        {"1024 of 0x41", repeated(1024, 0x41), true, REPEATED},
        {"4095 of 0x41", repeated(4095, 0x41), true, REPEATED},
        {"4096 with 3892 zeros (95.02 %)", zeros_then_letters(4096, 3892), false, MOSTLY_ZERO},
        {"4096 with 3891 zeros (94.99 %)", zeros_then_letters(4096, 3891), false, std::nullopt},
        {"4095 bytes 99 % zero", zeros_then_letters(4095, 4054), false, std::nullopt},
        {"32 KiB all but one zero", zeros_then_letters(32768, 32767), false, MOSTLY_ZERO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_degenerate_sample(c.sample), c.degenerate) << c.name;
        const auto message = describe_degenerate_sample(c.sample);
        // Stops the test on a disagreement, so that both optionals hold a value when they are
        // dereferenced below.
        ASSERT_EQ(message.has_value(), c.message.has_value()) << c.name;
        if (message) {
            EXPECT_EQ(*message, *c.message) << c.name;
        }
    }
}

TEST(SampleChecks, ExtensionsNormaliseAndPromiseKinds) {
    struct Case {
        std::string_view extension;
        std::string_view normalized;
        std::optional<ContentKind> kind;
        bool signature;
    };
    // Leading dots go and letters are lowered, but an inner dot stays, so "tar.gz" is looked up
    // whole and finds nothing. Kind and signature are independent: mp3 has a kind without a
    // signature check, dot and pps the reverse.
    const Case cases[] = {
        {"..JPG", "jpg", ContentKind::Image, true},
        {"JPEG", "jpeg", ContentKind::Image, true},
        {"...", "", std::nullopt, false},
        {"", "", std::nullopt, false},
        {"tar.gz", "tar.gz", std::nullopt, false},
        {"mp3", "mp3", ContentKind::Audio, false},
        {"docx", "docx", ContentKind::Document, true},
        {"dot", "dot", std::nullopt, true},
        {"pps", "pps", std::nullopt, true},
        {"msi", "msi", ContentKind::Executable, true},
        {"iso", "iso", ContentKind::Archive, false},
        {"java", "java", ContentKind::Code, false},
        {"html", "html", ContentKind::Code, false},
        {"xlsx", "xlsx", ContentKind::Spreadsheet, true},
        {"odp", "odp", ContentKind::Presentation, true},
        {"jpgx", "jpgx", std::nullopt, false},
        {std::string_view("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"),
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_extension(c.extension), c.normalized) << c.extension;
        EXPECT_EQ(content_kind_from_extension(c.extension), c.kind) << c.extension;
        // Gets the normalized form, unlike the kind lookup above, which accepts the raw spelling
        // such as "..JPG".
        EXPECT_EQ(has_signature_check(c.normalized), c.signature) << c.extension;
    }
    EXPECT_EQ(content_kind_from_extension(std::string(200, 'a')), std::nullopt);
}

TEST(SampleChecks, SignatureTable) {
    struct Case {
        std::string_view extension;
        Bytes sample;
        bool matches;
    };
    // A sample shorter than its signature is a mismatch, as with "%PDF" lacking the dash. doc and
    // dot also accept text openings after leading white space, but matching is case-sensitive, so
    // "<Html>" fails, and xls does not share the RTF form. webp needs two parts, RIFF at byte 0
    // and WEBP at byte 8, so a sample of 11 bytes fails.
    const Case cases[] = {
        {"docx", text_bytes("PK\x03\x04rest"), true},
        {"zip", text_bytes("PK\x05\x06"), true},
        {"ods", text_bytes("PK\x07\x08"), true},
        {"docx", text_bytes("PK\x03"), false},
        {"doc", text_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), true},
        {"doc", text_bytes("   {\\rtf1\\ansi"), true},
        {"dot", text_bytes("\r\n\t<?xml version"), true},
        {"doc", text_bytes("<html>"), true},
        {"doc", text_bytes("<Html>"), false},
        {"doc", text_bytes("{\\rt"), false},
        {"xls", text_bytes("   {\\rtf1"), false},
        {"pdf", text_bytes("%PDF-1.4"), true},
        {"pdf", text_bytes("%PDF"), false},
        {"pdf", text_bytes("\xCE\xB1\x00\x25PDF"sv), false},
        {"jpg", text_bytes("\xFF\xD8\xFF\xE0"), true},
        {"jpeg", text_bytes("\xFF\xD8"), false},
        {"png", text_bytes("\x89PNG\r\n\x1A\n"), true},
        {"png", text_bytes("\x89P"), false},
        {"gif", text_bytes("GIF89a"), true},
        {"gif", text_bytes("GIF88a"), false},
        {"bmp", text_bytes("BM"), true},
        {"exe", text_bytes("MZ\x90"), true},
        {"sys", text_bytes("ZM"), false},
        {"webp", text_bytes("RIFF\x10\x00\x00\x00WEBPVP8 "sv), true},
        {"webp", text_bytes("RIFF\x10\x00\x00\x00WAVE"sv), false},
        {"webp", text_bytes("RIFF\x10\x00\x00\x00WEB"sv), false},
        {"txt", {}, true},  // no check: nothing to contradict
    };
    for (const Case& c : cases) {
        RecoverableFile f = candidate("x", std::string(c.extension), 100);
        check_sample_matches_extension(f, c.extension, c.sample, std::nullopt);
        // The verdict shows in side effects: a match leaves both quality and notes untouched, a
        // mismatch must change both.
        EXPECT_EQ(f.quality == RecoveryQuality::Excellent, c.matches) << c.extension;
        EXPECT_EQ(f.notes.empty(), c.matches) << c.extension;
    }
}

TEST(SampleChecks, MismatchNoteNamesTheSniffedKindOnce) {
    RecoverableFile report = candidate("report.docx", "docx", 5000);
    const Bytes pdf = text_bytes("%PDF-1.7\n");
    check_sample_matches_extension(report, "docx", pdf, ContentKind::Document);
    check_sample_matches_extension(report, "docx", pdf, ContentKind::Document);
    EXPECT_EQ(report.quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(report.notes,
              std::vector<std::string>{"content sample does not match .docx signature (Document); recovered data may "
                                       "belong to another file or be overwritten"});

    // Without a sniffed kind the note says "unknown content". The note is still added to an
    // Unsupported candidate, but its quality must not rise to OverwrittenRisk.
    RecoverableFile photo = candidate("photo.png", "png", 5000, RecoveryQuality::Unsupported);
    check_sample_matches_extension(photo, "png", text_bytes("\x01\x02\x03\x04\x05\x06\x07\x08"), std::nullopt);
    EXPECT_EQ(photo.quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(photo.notes, std::vector<std::string>{"content sample does not match .png signature (unknown "
                                                     "content); recovered data may belong to another file or be "
                                                     "overwritten"});
}

TEST(SampleChecks, PushUniqueNoteKeepsOneOfEachText) {
    std::vector<std::string> notes{"a"};
    EXPECT_FALSE(push_unique_note(notes, "a"));
    // Texts are compared exactly, so case matters, and the empty text is treated like any other
    // note.
    EXPECT_TRUE(push_unique_note(notes, "A"));
    EXPECT_TRUE(push_unique_note(notes, ""));
    EXPECT_FALSE(push_unique_note(notes, ""));
    EXPECT_EQ(notes, (std::vector<std::string>{"a", "A", ""}));
}

TEST(SampleChecks, RecoverableDataNeedsALocatedByte) {
    RecoverableFile f = candidate("a.bin", "bin", 10);
    EXPECT_FALSE(has_recoverable_data(f));
    f.data_runs.push_back(DataRun{0, std::nullopt, 4, std::nullopt, 4096});
    EXPECT_FALSE(has_recoverable_data(f));  // sparse only
    f.data_runs.push_back(DataRun{4, 100, 1, 409600, 0});
    EXPECT_FALSE(has_recoverable_data(f));  // located but empty
    f.data_runs.push_back(DataRun{5, 101, 1, 413696, 10});
    EXPECT_TRUE(has_recoverable_data(f));
    // A size of 0 overrules the located run that was enough a moment before.
    f.size = 0;
    EXPECT_FALSE(has_recoverable_data(f));
    RecoverableFile raw = candidate("b.bin", "bin", 1);
    // Offset 0 is a valid place: what counts is that the optional is set, not its value. The same
    // holds for the empty resident data below.
    raw.raw_offset = 0;
    EXPECT_TRUE(has_recoverable_data(raw));
    RecoverableFile resident = candidate("c.bin", "bin", 1);
    resident.resident_data = Bytes{};
    EXPECT_TRUE(has_recoverable_data(resident));
}

// A cleared head only takes a file out of recovery when the sample is the whole
// file: an ISO starts with 32 KiB of zeros and a flash dump with 0xFF padding.
TEST(SampleChecks, ClearedSampleDisablesRecoveryOnlyWhenItCoversTheFile) {
    struct Case {
        const char* name;
        uint64_t size;
        Bytes sample;
        RecoveryQuality before, after;
        std::vector<std::string> notes;
    };
    const Bytes zero_head = repeated(32768, 0);
    // The same 32,768 zero bytes give two results: in a 1 MiB file they are just the head, so it
    // is rated OverwrittenRisk, while in a file of 32,768 bytes nothing else is left and it
    // becomes Unsupported with a second note. 8000 zeros of 8192 are 97.7 %, enough for the
    // mostly-zero note.
    const Case cases[] = {
        {"ISO of 1 MiB", 1 << 20, zero_head, RecoveryQuality::Excellent, RecoveryQuality::OverwrittenRisk,
         {std::string(ALL_ZERO)}},
        {"file of exactly the sample", 32768, zero_head, RecoveryQuality::Excellent, RecoveryQuality::Unsupported,
         {std::string(ALL_ZERO), std::string(DEGENERATE)}},
        {"small file all 0xff", 20, repeated(20, 0xFF), RecoveryQuality::Partial, RecoveryQuality::Unsupported,
         {std::string(ALL_FF), std::string(DEGENERATE)}},
        {"mostly zero", 1 << 20, zeros_then_letters(8192, 8000), RecoveryQuality::Excellent,
         RecoveryQuality::OverwrittenRisk, {std::string(MOSTLY_ZERO)}},
        {"mostly zero stays unsupported", 1 << 20, zeros_then_letters(8192, 8000), RecoveryQuality::Unsupported,
         RecoveryQuality::Unsupported, {std::string(MOSTLY_ZERO)}},
        {"ordinary data", 1 << 20, text_bytes("%PDF-1.4 abc"), RecoveryQuality::Partial, RecoveryQuality::Partial,
         {}},
    };
    for (const Case& c : cases) {
        RecoverableFile f = candidate("x.bin", "bin", c.size, c.before);
        judge_content_sample(f, c.sample, std::nullopt);
        judge_content_sample(f, c.sample, std::nullopt);  // a second pass adds nothing
        EXPECT_EQ(f.quality, c.after) << c.name;
        EXPECT_EQ(f.notes, c.notes) << c.name;
    }
}

TEST(SampleChecks, JudgingFillsAMissingKindAndComparesTheExtension) {
    // The sniffed Document is also the kind docx promises, so the mismatch must come from the
    // signature bytes. The extension is given as ".DOCX", yet the note must show it normalized.
    RecoverableFile f = candidate("report.docx", ".DOCX", 20000);
    judge_content_sample(f, text_bytes("%PDF-1.4\n%abc"), ContentKind::Document);
    EXPECT_EQ(f.content_kind, ContentKind::Document);
    EXPECT_EQ(f.quality, RecoveryQuality::OverwrittenRisk);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_NE(f.notes[0].find(".docx signature (Document)"), std::string::npos);

    RecoverableFile kept = candidate("a.jpg", "jpg", 20000);
    // A kind that is already set wins over the sniffed one, and the difference alone costs neither
    // quality nor a note.
    kept.content_kind = ContentKind::Video;
    judge_content_sample(kept, text_bytes("\xFF\xD8\xFF\xE1"), ContentKind::Image);
    EXPECT_EQ(kept.content_kind, ContentKind::Video);
    EXPECT_EQ(kept.quality, RecoveryQuality::Excellent);
    EXPECT_TRUE(kept.notes.empty());

    // A cleared sample says nothing about the signature.
    RecoverableFile cleared = candidate("b.jpg", "jpg", 1 << 20);
    // Zeros would fail the jpg signature too, so the single note shows that the comparison is
    // skipped.
    judge_content_sample(cleared, repeated(4096, 0), std::nullopt);
    EXPECT_EQ(cleared.notes, std::vector<std::string>{std::string(ALL_ZERO)});
}
