// Session files: a report written by hand reads back to the records it describes;
// reports round-trip through both writers; text that is not valid UTF-8 never makes
// a session file unreadable.
#include <gtest/gtest.h>

#include <algorithm>

#include "json_test_support.h"
#include "sample_reports.h"
#include "util/text.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

// Written by hand from the field tables: keys out of order, an unknown key, an
// enumeration in its single-key map form, a sparse run without lcn and byte_offset,
// a run in array form, a candidate in array form, CRLF line ends and trailing space.
const char* const HAND_WRITTEN = "{\r\n"
    R"(  "warnings": ["USN journal not found"],
  "id": "scan-1700000000000",
  "started_ms": 1700000000000,
  "completed_ms": 1700000012345,
  "written_by": {"tool": "hand", "version": [1, 2.5, null, true]},
  "volume": {"id": "/images/usb.img", "mount_point": "usb.img", "fs_type": "NTFS", "label": "USB \u00e9",
             "total_bytes": 1073741824, "media_kind": {"Unknown": null}, "is_system": false,
             "is_read_only_scan_supported": true, "reason": null},
  "options": [true, true, false, 500000, null, null],
  "boot_sector": {"file_record_size": 1024, "mft_lcn": 786432, "total_sectors": 2097151,
                  "bytes_per_cluster": 4096, "sectors_per_cluster": 8, "bytes_per_sector": 512},
  "results": [
    {"notes": ["Deleted MFT record", "tab\there \"quoted\""], "source": "Mft", "quality": "Partial",
     "state": "Deleted", "size": 70000, "path": "\\Docs\\report.docx", "name": "report.docx", "id": "mft-42",
     "extension": "docx", "content_kind": "Document", "record_number": 42, "parent_record": 5,
     "created_ms": -1, "modified_ms": null, "cached_copy_path": "/tmp/ignored",
     "data_runs": [{"vcn": 0, "lcn": 100, "clusters": 16, "byte_offset": 409600, "byte_len": 65536},
                   {"vcn": 16, "clusters": 2, "byte_len": 8192},
                   [18, 7, 1, 28672, 4096]],
     "compression_unit": 65536},
    ["mft-43", "tiny.txt", "\\tiny.txt", "txt", null, 3, "InUse", "Excellent", "RecycleBin",
     43, null, null, null, -11644473600000, [], [104, 105, 10], 18446744073709551615, 3, null, []]
  ]
}  )" "\r\n";

// Built field by field and not by the parser, so a mistake in reading cannot hide in the expected
// value. Fields left unset here, such as available_bytes, are absent or null in the text or carry
// the default there, so the comparison also pins what the reader leaves in them.
ScanReport hand_written_expected() {
    ScanReport r;
    r.id = "scan-1700000000000";
    r.volume.id = "/images/usb.img";
    r.volume.label = "USB \xC3\xA9";
    r.volume.mount_point = "usb.img";
    r.volume.fs_type = "NTFS";
    r.volume.total_bytes = 1073741824;
    r.volume.media_kind = StorageMediaKind::Unknown;
    r.volume.is_read_only_scan_supported = true;
    // The text gives the options as an array of six elements; the seventh is left out and has to
    // read as false.
    r.options = {true, true, false, 500000, std::nullopt, std::nullopt, false};
    r.started_ms = 1700000000000;
    r.completed_ms = 1700000012345;
    r.boot_sector = NtfsBootSummary{512, 8, 4096, 2097151, 786432, 1024};
    r.warnings = {"USN journal not found"};

    RecoverableFile a;
    a.id = "mft-42";
    a.name = "report.docx";
    a.path = "\\Docs\\report.docx";
    a.extension = "docx";
    a.content_kind = ContentKind::Document;
    a.size = 70000;
    a.state = FileState::Deleted;
    a.quality = RecoveryQuality::Partial;
    a.source = DiscoverySource::Mft;
    a.record_number = 42;
    a.parent_record = 5;
    // One millisecond before 1970: times are signed, and a negative one must not turn into a huge
    // positive one.
    a.created_ms = -1;
    // The sparse run's two missing keys read as absent, not as zero, which would point at the
    // start of the volume. The array form lists vcn, lcn, clusters, byte_offset and byte_len in
    // that order: cluster 7 * 4096 = 28672.
    a.data_runs = {{0, 100, 16, 409600, 65536}, {16, std::nullopt, 2, std::nullopt, 8192}, {18, 7, 1, 28672, 4096}};
    a.compression_unit = 65536;
    a.notes = {"Deleted MFT record", "tab\there \"quoted\""};

    // Given as an array in the text, so each value is matched by position alone. A field inserted
    // in the middle of the record would shift all the later ones and break this candidate.
    RecoverableFile b;
    b.id = "mft-43";
    b.name = "tiny.txt";
    b.path = "\\tiny.txt";
    b.extension = "txt";
    b.size = 3;
    b.state = FileState::InUse;
    b.quality = RecoveryQuality::Excellent;
    b.source = DiscoverySource::RecycleBin;
    b.record_number = 43;
    b.accessed_ms = -11644473600000;
    // The largest 64-bit unsigned value. It survives only if numbers are read as integers: a
    // double would round it and a signed type cannot hold it.
    b.raw_offset = 18446744073709551615ull;
    b.raw_length = 3;
    b.resident_data = std::vector<uint8_t>{104, 105, 10};
    r.results = {a, b};
    return r;
}

}  // namespace

TEST(SessionFile, HandWrittenReportReadsToTheRecordsItDescribes) {
    auto report = parse_scan_report(HAND_WRITTEN);
    ASSERT_TRUE(report) << fmt_recovery_error(report.error());
    EXPECT_EQ(*report, hand_written_expected());
    // The text gives this candidate the cached path "/tmp/ignored", yet the field must stay empty:
    // a session file cannot set it.
    EXPECT_FALSE(report->results.at(0).cached_copy_path.has_value());

    // Written again, it reads back unchanged through both writers.
    EXPECT_EQ(parse_scan_report(to_json_compact(*report)).value(), *report);
    EXPECT_EQ(parse_scan_report(pretty_text(*report)).value(), *report);
}

TEST(SessionFile, RoundTripsThroughBothWriters) {
    // Enough candidates to pass through every remainder that decides whether a field is present or
    // which enumeration value it takes, many times over and in differing combinations.
    ScanReport report = sample_report(2000);
    std::string compact;
    serialize_scan_report_compact(report, compact);
    auto from_compact = parse_scan_report(compact);
    ASSERT_TRUE(from_compact) << fmt_recovery_error(from_compact.error());
    EXPECT_EQ(*from_compact, report);
    auto from_pretty = parse_scan_report(pretty_text(report));
    ASSERT_TRUE(from_pretty) << fmt_recovery_error(from_pretty.error());
    EXPECT_EQ(*from_pretty, report);

    // Appending keeps what the buffer held.
    std::string buffer = "x";
    serialize_scan_report_compact(report, buffer);
    EXPECT_EQ(buffer, "x" + compact);

    // Absent values are written as null and empty lists as [], so the keys are still there. The
    // closing brace in the searched text also pins warnings as the last key.
    ScanReport empty = sample_report(0);
    empty.warnings.clear();
    empty.completed_ms.reset();
    empty.boot_sector.reset();
    EXPECT_NE(to_json_compact(empty).find(R"("completed_ms":null,"boot_sector":null,"results":[],"warnings":[]})"),
              std::string::npos);
    EXPECT_EQ(parse_scan_report(pretty_text(empty)).value(), empty);
}

TEST(SessionFile, InvalidUtf8TextIsRepairedAndTheReportRoundTrips) {
    // Each string breaks UTF-8 in its own way: bytes that never occur in it, a lead byte cut off
    // from its continuation, an encoded surrogate, an overlong form and a five-byte form. They are
    // spread over volume, candidates and warnings so that no text field skips the repair.
    ScanReport report = sample_report(3);
    report.results[0].name = "bad\xFF\xFEname";
    report.results[1].path = "\\trunc\xC3";
    report.results[2].notes.push_back("\xED\xA0\x80 encoded surrogate");
    report.volume.label = "\xC0\xAF";
    report.warnings.push_back("\xF8\x88\x80\x80\x80");

    const std::string compact = to_json_compact(report);
    EXPECT_TRUE(is_valid_utf8(compact));
    const std::string pretty = pretty_text(report);
    EXPECT_TRUE(is_valid_utf8(pretty));

    auto read = parse_scan_report(compact);
    ASSERT_TRUE(read) << fmt_recovery_error(read.error());
    // The report in memory keeps its raw bytes, since the writers repair only what they put out.
    // What is read back is therefore compared with the repaired text and not with the report. FF
    // and FE each become one U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(read->results[0].name, sanitize_utf8("bad\xFF\xFEname"));
    EXPECT_EQ(read->results[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
    EXPECT_EQ(read->results[1].path, "\\trunc\xEF\xBF\xBD");
    EXPECT_EQ(read->volume.label, sanitize_utf8("\xC0\xAF"));
    EXPECT_EQ(parse_scan_report(pretty).value(), *read);
    // Repaired text is valid, so a second pass must change nothing; otherwise a session would
    // alter each time it is loaded and saved.
    EXPECT_EQ(to_json_compact(*read), compact);

    // A file that holds raw invalid bytes inside a string (an older writer, another
    // tool) still reads, with the bytes replaced.
    std::string raw = compact;
    // Six bytes are "bad" and the first three-byte replacement character. Putting a raw FF in
    // place of that character leaves the second one as it is, so a correct read gives the same two
    // replacements as before.
    raw.replace(raw.find("bad\xEF\xBF\xBD"), 6, "bad\xFF");
    auto repaired = parse_scan_report(raw);
    ASSERT_TRUE(repaired) << fmt_recovery_error(repaired.error());
    EXPECT_EQ(repaired->results[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
}

TEST(SessionFile, MissingFieldsAndDefaults) {
    ScanReport report = sample_report(1);
    report.completed_ms.reset();
    report.boot_sector.reset();
    // Drops top-level keys from the compact text. The ordered JSON type keeps the other keys in
    // place, where the default one would sort them, and dump() writes a single line, which the
    // column check below relies on.
    auto without = [&](std::initializer_list<std::string_view> keys) {
        nlohmann::ordered_json tree = nlohmann::ordered_json::parse(to_json_compact(report));
        for (auto key : keys) tree.erase(std::string(key));
        return tree.dump();
    };
    // A missing optional key means the same as null. The report had both values reset beforehand,
    // so the two compare equal, and writing it again brings the keys back as null.
    auto lean = parse_scan_report(without({"completed_ms", "boot_sector"}));
    ASSERT_TRUE(lean);
    EXPECT_EQ(*lean, report);
    EXPECT_NE(to_json_compact(*lean).find(R"("completed_ms":null,"boot_sector":null)"), std::string::npos);

    // A missing field can be known only at the closing brace. That is the last character of a
    // one-line text and columns count from 1, so the column equals the text's length.
    const std::string no_warnings = without({"warnings"});
    EXPECT_EQ(fmt_recovery_error(parse_scan_report(no_warnings).error()),
              "JSON error: missing field `warnings` at line 1 column " + std::to_string(no_warnings.size()));
    // With several fields missing, only one is reported: id, which comes before warnings.
    EXPECT_EQ(parse_scan_report(without({"id", "warnings"})).error().detail, "missing field `id`");
    EXPECT_EQ(parse_scan_report(without({"volume"})).error().detail, "missing field `volume`");

    const std::string compact = to_json_compact(report);
    EXPECT_TRUE(parse_scan_report(compact + " \n\r\t"));
    EXPECT_EQ(fmt_recovery_error(parse_scan_report(compact + "\n{}").error()),
              "JSON error: trailing characters at line 2 column 1");
    EXPECT_EQ(parse_scan_report(compact + compact).error().detail, "trailing characters");
    // A byte order mark is not skipped; it fails as the first character of the value.
    EXPECT_EQ(parse_scan_report("\xEF\xBB\xBF" + compact).error().detail, "expected value");

    // A report may also come as an array, so a short array is faulted for its length and not for
    // its type.
    EXPECT_EQ(parse_scan_report(R"(["scan-1"])").error().detail, "invalid length 1, expected struct ScanReport with 8 elements");
    EXPECT_EQ(parse_scan_report("null").error().detail, "invalid type: null, expected struct ScanReport");
}

TEST(SessionFile, ErrorsDeepInsideCarryTheirLineAndColumn) {
    // Candidate 0 is in use and candidate 1 is deleted, so the match lies in the second element of
    // the results, well inside the nested text.
    std::string text = pretty_text(sample_report(2));
    const std::string needle = "\"state\": \"Deleted\"";
    size_t at = text.rfind(needle);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, needle.size(), "\"state\": \"Gone\"");
    // Both positions count from 1. The distance from the preceding line break is the column of the
    // key's opening quote; adding the 15 characters of the new text less one gives the closing
    // quote of "Gone", where the error is reported. A key at column 7 gives 7 + 15 - 1 = 21.
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    size_t column = at - text.rfind('\n', at) + std::string_view("\"state\": \"Gone\"").size() - 1;
    EXPECT_EQ(fmt_recovery_error(parse_scan_report(text).error()),
              "JSON error: unknown variant `Gone`, expected one of `Deleted`, `InUse`, `Unknown` at line " +
                  std::to_string(line) + " column " + std::to_string(column));
}

// A session file holds one key beyond the report's: the candidate count, right ahead of
// the candidates, so a listing finds it in the file's first bytes. Every other byte is
// the compact form's, and the text reads back to the same report.
TEST(SessionFile, SessionTextCarriesTheCountAheadOfTheCandidates) {
    for (size_t candidates : {0, 1, 40}) {
        SCOPED_TRACE(candidates);
        const ScanReport report = sample_report(candidates);
        const std::string compact = to_json_compact(report);
        std::string session;
        serialize_session_text(report, session);
        std::string expected = compact;
        // The search text stops at the opening bracket, so it also matches an empty list. Adding 1
        // steps over the comma, and the inserted key brings a comma of its own: for 40 candidates,
        // "result_count":40, lands right before "results".
        expected.insert(expected.find(R"(,"results":[)") + 1, R"("result_count":)" + std::to_string(candidates) + ",");
        EXPECT_EQ(session, expected);
        auto read = parse_scan_report(session);
        ASSERT_TRUE(read) << fmt_recovery_error(read.error());
        EXPECT_EQ(*read, report);
    }
}
