// The writers' exact bytes: field order, null for absent values, escaping, the
// pretty layout, empty containers, byte lists and the key order of category counts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "json_test_support.h"
#include "records/json.h"
#include "sample_reports.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

// Compares the JSON writers' output byte for byte with literal text, then compares the writers
// with one another. The compact form is returned as a string, the pretty form is read back through
// `pretty_text`, and the streamed compact form through `streamed_compact`; both helpers write to a
// memory file. Literal checks fix key order, nulls, escapes and layout on small records, while the
// larger inputs from `sample_report` check that pretty and streamed output agree with the whole
// compact text. The failure tests use descriptors that cannot be written and show that the two
// writers report the same system error in different shapes.
RecoverableFile bare_candidate() {
    // State, quality and source are left at their defaults, which appear in the expected text as
    // Deleted, Excellent and Mft.
    RecoverableFile f;
    f.id = "mft-5";
    f.name = "a.txt";
    f.path = "\\a.txt";
    f.size = 3;
    return f;
}

}  // namespace

// Absent optionals keep their key and their place, which lets a reader rely on one fixed set of
// twenty keys. `data_runs` and `notes` are plain lists, so they come out as `[]` and not as null.
TEST(JsonWriter, CandidateWithEveryOptionalAbsentWritesNullsInPlace) {
    EXPECT_EQ(to_json_compact(bare_candidate()),
              R"({"id":"mft-5","name":"a.txt","path":"\\a.txt","extension":null,"content_kind":null,"size":3,)"
              R"("state":"Deleted","quality":"Excellent","source":"Mft","record_number":null,"parent_record":null,)"
              R"("created_ms":null,"modified_ms":null,"accessed_ms":null,"data_runs":[],"resident_data":null,)"
              R"("raw_offset":null,"raw_length":null,"compression_unit":null,"notes":[]})");
}

TEST(JsonWriter, CandidateWithEveryFieldSet) {
    RecoverableFile f = bare_candidate();
    f.extension = "txt";
    f.content_kind = ContentKind::Document;
    // The largest u64 has to appear with all its digits; a detour through a double would round it.
    f.size = 18446744073709551615ull;
    f.state = FileState::InUse;
    f.quality = RecoveryQuality::OverwrittenRisk;
    f.source = DiscoverySource::ExFatDirectory;
    // Zero is a present value and must not be written as null.
    f.record_number = 0;
    f.parent_record = 5;
    f.created_ms = -1;
    // The smallest 64-bit integer has to be computed, because 9223372036854775808 does not fit a
    // long long before the minus sign is applied.
    f.modified_ms = -9223372036854775807ll - 1;
    f.accessed_ms = 9223372036854775807ll;
    // The first run is allocated: cluster 100 at 4096 bytes each gives offset 409600, and two
    // clusters give 8192 bytes. The second starts at cluster 2, where the first ends, and has
    // neither cluster number nor offset, so both are written as null.
    f.data_runs = {{0, 100, 2, 409600, 8192}, {2, std::nullopt, 1, std::nullopt, 4096}};
    // Assigning an empty vector engages the optional, which is why the output has `[]` here and
    // null in the test above.
    f.resident_data = std::vector<uint8_t>{};
    f.raw_offset = 1;
    f.raw_length = 2;
    f.compression_unit = 65536;
    f.notes = {"one", "two"};
    EXPECT_EQ(to_json_compact(f),
              R"({"id":"mft-5","name":"a.txt","path":"\\a.txt","extension":"txt","content_kind":"Document",)"
              R"("size":18446744073709551615,"state":"InUse","quality":"OverwrittenRisk","source":"ExFatDirectory",)"
              R"("record_number":0,"parent_record":5,"created_ms":-1,"modified_ms":-9223372036854775808,)"
              R"("accessed_ms":9223372036854775807,"data_runs":[{"vcn":0,"lcn":100,"clusters":2,"byte_offset":409600,)"
              R"("byte_len":8192},{"vcn":2,"lcn":null,"clusters":1,"byte_offset":null,"byte_len":4096}],)"
              R"("resident_data":[],"raw_offset":1,"raw_length":2,"compression_unit":65536,"notes":["one","two"]})");
}

TEST(JsonWriter, EscapesFollowTheTable) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"quote, backslash, tab, U+0001", "a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
        {"named controls", "\b\f\n\r", R"("\b\f\n\r")"},
        {"other controls in lower-case hex", std::string("\x00\x1f\x1b", 3), R"("\u0000\u001f\u001b")"},
        {"slash, DEL and non-ASCII unchanged", "/\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"/\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        // A directory count is a small record with a free string, so the escaped text can be
        // checked with little around it.
        DirectoryCount d{c.text, 1};
        EXPECT_EQ(to_json_compact(d), "{\"path\":" + c.written + ",\"count\":1}") << c.name;
    }
}

TEST(JsonWriter, EnumerationsAreWrittenByName) {
    // A sparse run still has a length: 16 clusters of 4096 bytes are 65536.
    DataRun sparse{16, std::nullopt, 16, std::nullopt, 65536};
    EXPECT_EQ(to_json_compact(sparse), R"({"vcn":16,"lcn":null,"clusters":16,"byte_offset":null,"byte_len":65536})");

    // The record list is the top-level value here, without an object around it. Disk index 0 is
    // written as a number while the unknown size is null.
    std::vector<PhysicalDiskInfo> disks = {{"\\\\.\\PhysicalDrive0", 0, std::nullopt, StorageMediaKind::Hdd},
                                           {"\\\\.\\PhysicalDrive1", 1, 512110190592ull, StorageMediaKind::Ssd}};
    EXPECT_EQ(to_json_compact(disks),
              R"([{"id":"\\\\.\\PhysicalDrive0","index":0,"size_bytes":null,"media_kind":"Hdd"},)"
              R"({"id":"\\\\.\\PhysicalDrive1","index":1,"size_bytes":512110190592,"media_kind":"Ssd"}])");
    EXPECT_EQ(to_json_compact(std::vector<SessionSummary>{}), "[]");
}

TEST(JsonWriter, VolumeWritesAllTwelveKeys) {
    VolumeInfo v;
    v.id = "\\\\.\\D:";
    v.mount_point = "D:\\";
    // An empty string is written as `""`, distinct from the null of the absent label.
    v.fs_type = "";
    v.media_kind = StorageMediaKind::Hdd;
    EXPECT_EQ(to_json_compact(v),
              R"({"id":"\\\\.\\D:","label":null,"mount_point":"D:\\","fs_type":"","total_bytes":null,)"
              R"("available_bytes":null,"media_kind":"Hdd","is_system":false,"is_read_only_scan_supported":false,)"
              R"("reason":null,"read_offset":0,"trim_enabled":null})");
}

TEST(JsonWriter, QueuedScanProgress) {
    ScanProgress p;
    p.scan_id = "scan-1";
    p.message = "Background scan queued";
    // Labels come from `scan_step_label`, so changing a label there changes the expected text
    // below as well.
    for (ScanStepKey key : {ScanStepKey::VolumeInfo, ScanStepKey::Metadata})
        p.steps.push_back({key, std::string(scan_step_label(key)), StepStatus::Pending, 0, std::nullopt, 0, std::nullopt});
    EXPECT_EQ(to_json_compact(p),
              R"({"scan_id":"scan-1","stage":"Idle","scanned_records":0,"total_records":null,"discovered_files":0,)"
              R"("message":"Background scan queued","steps":[{"key":"VolumeInfo","label":"Reading volume information",)"
              R"("status":"Pending","scanned":0,"total":null,"discovered_files":0,"message":null},{"key":"Metadata",)"
              R"("label":"Scanning metadata","status":"Pending","scanned":0,"total":null,"discovered_files":0,"message":null}]})");

    ScanStep running{ScanStepKey::ResidualMft, "Scanning residual MFT", StepStatus::Cancelled, 7, 9, 2, "x"};
    EXPECT_EQ(to_json_compact(running), R"({"key":"ResidualMft","label":"Scanning residual MFT","status":"Cancelled",)"
                                        R"("scanned":7,"total":9,"discovered_files":2,"message":"x"})");
    // Only the stage differs from the defaults, so looking for that one pair is enough.
    ScanProgress done;
    done.stage = ScanStage::Failed;
    EXPECT_NE(to_json_compact(done).find(R"("stage":"Failed")"), std::string::npos);
}

TEST(JsonWriter, ResultPageCountsComeInByteOrderOfTheirKeys) {
    ResultPage page;
    page.limit = 100;
    // Enters a zero for every category, so categories without hits still show up. The output is
    // sorted by key whatever order the names are listed in, with Directory before Document because
    // i sorts before o.
    for (std::string_view name : RESULT_CATEGORY_NAMES) page.category_counts[std::string(name)] = 0;
    page.category_counts["Image"] = 7;
    EXPECT_EQ(to_json_compact(page),
              R"({"total":0,"offset":0,"limit":100,"category_counts":{"All":0,"Archive":0,"Audio":0,"Code":0,)"
              R"("Directory":0,"Document":0,"Executable":0,"Image":7,"Other":0,"Presentation":0,"Spreadsheet":0,)"
              R"("Video":0},"directory_counts":[],"results":[]})");

    // An emptied map is written as `{}` and an empty list as `[]`. The candidate inside the page
    // has the same bytes as when it is written alone, so the expected text reuses the writer for
    // it.
    page.category_counts.clear();
    page.directory_counts = {{"\\Users", 2}};
    page.results = {bare_candidate()};
    EXPECT_EQ(to_json_compact(page), R"({"total":0,"offset":0,"limit":100,"category_counts":{},)"
                                     R"("directory_counts":[{"path":"\\Users","count":2}],"results":[)" +
                                         to_json_compact(bare_candidate()) + "]}");
}

TEST(JsonWriter, OtherReplies) {
    // Preview bytes are written as a list of decimal numbers, not as an encoded string.
    EXPECT_EQ(to_json_compact(PreviewContent{"mft-1", {0, 10, 255}, true}),
              R"({"file_id":"mft-1","bytes":[0,10,255],"truncated":true})");
    EXPECT_EQ(to_json_compact(PreviewContent{"mft-2", {}, false}), R"({"file_id":"mft-2","bytes":[],"truncated":false})");
    EXPECT_EQ(to_json_compact(SessionSummary{"scan-1", "E:\\", std::nullopt, "NTFS", std::nullopt, 3}),
              R"({"id":"scan-1","label":"E:\\","volume_label":null,"fs_type":"NTFS","completed_ms":null,"result_count":3})");

    RecoveryOutcome failed_all;
    // The initializers are positional and several neighbouring members are strings. The distinct
    // values in the second entry show which member lands under which key.
    failed_all.failed = {{"a", "", "a", "Scan result not found"}, {"b", "\\b", "b", "x"}};
    EXPECT_EQ(to_json_compact(failed_all),
              R"({"recovered":[],"failed":[{"file_id":"a","source_path":"","name":"a","error":"Scan result not found"},)"
              R"({"file_id":"b","source_path":"\\b","name":"b","error":"x"}]})");

    RecoveryOutcome one;
    one.recovered = {{"mft-1", "\\a.txt", "/out/a.txt", 3, std::string(64, 'a'), RecoveryQuality::OverwrittenRisk, {"n"}}};
    EXPECT_EQ(to_json_compact(one), R"({"recovered":[{"file_id":"mft-1","source_path":"\\a.txt","output_path":"/out/a.txt",)"
                                    R"("bytes_written":3,"sha256":")" + std::string(64, 'a') +
                                        R"(","quality":"OverwrittenRisk","warnings":["n"]}],"failed":[]})");
}

TEST(JsonWriter, PrettyReportLayout) {
    // Two spaces per level, one element per line, and empty lists kept on one line as `[]`. Even
    // the resident bytes get a line each. The expected text ends at the closing brace without a
    // newline.
    ScanReport r;
    r.id = "scan-1";
    r.volume.id = "img.bin";
    r.volume.mount_point = "img.bin";
    r.volume.fs_type = "NTFS";
    r.volume.total_bytes = 1048576;
    r.volume.is_read_only_scan_supported = true;
    r.options.metadata_scan = true;
    r.started_ms = -5;
    RecoverableFile f = bare_candidate();
    f.resident_data = std::vector<uint8_t>{0, 10, 255};
    r.results = {f};
    const std::string expected = R"({
  "id": "scan-1",
  "volume": {
    "id": "img.bin",
    "label": null,
    "mount_point": "img.bin",
    "fs_type": "NTFS",
    "total_bytes": 1048576,
    "available_bytes": null,
    "media_kind": "Unknown",
    "is_system": false,
    "is_read_only_scan_supported": true,
    "reason": null,
    "read_offset": 0,
    "trim_enabled": null
  },
  "options": {
    "metadata_scan": true,
    "raw_mft_scan": false,
    "signature_scan": false,
    "max_mft_records": null,
    "max_raw_mft_bytes": null,
    "max_signature_bytes": null,
    "full_usn_scan": false
  },
  "started_ms": -5,
  "completed_ms": null,
  "boot_sector": null,
  "results": [
    {
      "id": "mft-5",
      "name": "a.txt",
      "path": "\\a.txt",
      "extension": null,
      "content_kind": null,
      "size": 3,
      "state": "Deleted",
      "quality": "Excellent",
      "source": "Mft",
      "record_number": null,
      "parent_record": null,
      "created_ms": null,
      "modified_ms": null,
      "accessed_ms": null,
      "data_runs": [],
      "resident_data": [
        0,
        10,
        255
      ],
      "raw_offset": null,
      "raw_length": null,
      "compression_unit": null,
      "notes": []
    }
  ],
  "warnings": []
})";
    EXPECT_EQ(pretty_text(r), expected);

    // The same report with the cases swapped: the results are now empty, while the boot sector and
    // the warnings are filled. Only the changed fragments are searched for.
    r.results.clear();
    r.boot_sector = NtfsBootSummary{512, 8, 4096, 100, 4, 1024};
    r.warnings = {"w"};
    const std::string pretty = pretty_text(r);
    EXPECT_NE(pretty.find("\"results\": [],\n  \"warnings\": [\n    \"w\"\n  ]\n}"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\"boot_sector\": {\n    \"bytes_per_sector\": 512,\n"), std::string::npos) << pretty;
    // Both searches must stop at the same position, meaning that the key is followed directly by
    // an empty list.
    EXPECT_EQ(to_json_compact(r).find("\"results\":[]"), to_json_compact(r).find("\"results\""));
}

TEST(JsonWriter, PrettyAndCompactDifferOnlyInWhiteSpace) {
    ScanReport r = sample_report(300);
    // The name holds what a careless stripping would damage: a tab, double spaces, quotes and a
    // backslash followed by n.
    r.results[3].name = "tab\there, spaces  and \"quotes\" and \\n";
    const std::string compact = to_json_compact(r);
    const std::string pretty = pretty_text(r);
    std::string stripped;
    bool in_string = false;
    // Removes white space outside strings only. Just space and newline are dropped there, so a tab
    // or carriage return in the layout would survive and fail the comparison.
    for (size_t i = 0; i < pretty.size(); ++i) {
        char c = pretty[i];
        if (in_string) {
            stripped += c;
            // A backslash takes the next character with it. Thus `\"` does not end the string, and
            // the second half of `\\` is not mistaken for the start of another escape.
            if (c == '\\') stripped += pretty[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            stripped += c;
        } else if (c != ' ' && c != '\n') {
            stripped += c;
        }
    }
    EXPECT_EQ(stripped, compact);
    EXPECT_NE(pretty.back(), '\n');
    // A newline inside a string would be escaped, so a raw one could only come from layout.
    EXPECT_EQ(compact.find_first_of("\n"), std::string::npos);
}

TEST(JsonWriter, PrettyWriteFailureIsAJsonErrorWithTheSystemText) {
    // Writing to a descriptor opened read-only fails with EBADF, whatever file is behind it.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    auto result = serialize_scan_report_pretty(sample_report(3), fd);
    close(fd);
    ASSERT_FALSE(result);
    // The pretty writer wraps the system error: the kind is Json and the detail carries the
    // system's text. The streamed compact writer, tested at the end, returns the system error
    // unwrapped.
    EXPECT_EQ(result.error().kind, RecoveryErrorKind::Json);
    EXPECT_EQ(fmt_recovery_error(result.error()), "JSON error: " + fmt_io_error_detail(RecoveryError::os(EBADF)));

    // Writes to /dev/full fail with ENOSPC. The check is skipped where the device cannot be
    // opened.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        auto no_space = serialize_scan_report_pretty(sample_report(3), full);
        close(full);
        ASSERT_FALSE(no_space);
        EXPECT_EQ(no_space.error().detail, fmt_io_error_detail(RecoveryError::os(ENOSPC)));
    }
}

namespace {

// The compact form streamed to a memory file, read back whole.
std::string streamed_compact(const ScanReport& report) {
    int fd = memfd_create("compact", 0);
    if (fd < 0) return "memfd_create failed";
    auto written = write_scan_report_compact(report, fd);
    std::string text;
    if (!written) text = "write failed: " + fmt_recovery_error(written.error());
    // The size is taken from the file, not from the writer. `lseek` leaves the offset at the end,
    // so the read uses `pread` with an explicit offset of 0.
    const off_t size = lseek(fd, 0, SEEK_END);
    // After a failed write `text` already holds the error message, which must not be overwritten
    // with partial output.
    if (written) {
        text.resize(static_cast<size_t>(size));
        if (pread(fd, text.data(), text.size(), 0) != size) text = "read back failed";
    }
    close(fd);
    return text;
}

}  // namespace

// The session file is written while it is produced: its bytes are those of the
// whole-string writer, across buffer flushes (many candidates, a resident stream far
// larger than the buffer, text the writer repairs) and for an empty report.
TEST(JsonWriter, StreamedCompactBytesEqualTheWholeText) {
    ScanReport many = sample_report(5000);
    ScanReport resident = sample_report(4);
    // 700 KiB of bytes become at least twice as much text, since each takes one to three digits
    // and a separator. A single field therefore has to cross buffer boundaries.
    resident.results[1].resident_data = std::vector<uint8_t>(700 * 1024);
    // Multiplying by 7 and keeping the low eight bits runs through all 256 values, for example 37
    // * 7 = 259 gives 3. Numbers of one, two and three digits therefore meet the buffer's edge at
    // varying points.
    for (size_t i = 0; i < resident.results[1].resident_data->size(); ++i)
        (*resident.results[1].resident_data)[i] = static_cast<uint8_t>(i * 7);
    ScanReport repaired = sample_report(3);
    // These bytes are not valid UTF-8. Repair turns one byte into the three bytes of U+FFFD, so
    // the written length differs from the length in memory.
    repaired.results[0].name = "bad\xFF\xFEname";
    repaired.warnings.push_back("\xF8\x88\x80");
    ScanReport empty;
    for (const ScanReport* report : {&many, &resident, &repaired, &empty}) {
        std::string whole;
        serialize_scan_report_compact(*report, whole);
        const std::string streamed = streamed_compact(*report);
        // The length is checked first and ends the test if it differs. The contents are compared
        // inside EXPECT_TRUE, which reports a mismatch without printing megabytes of text.
        ASSERT_EQ(streamed.size(), whole.size());
        EXPECT_TRUE(streamed == whole);
    }
    EXPECT_GT(to_json_compact(many).size(), 1u << 20);  // several flushes, not one
}

// A failed write is the I/O error itself, with the system's code.
TEST(JsonWriter, StreamedCompactWriteFailureCarriesTheSystemError) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The report is small, so an error that appears only when the last buffered bytes are written
    // still has to reach the result.
    auto refused = write_scan_report_compact(sample_report(3), fd);
    close(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RecoveryError::os(EBADF));
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        auto no_space = write_scan_report_compact(sample_report(3), full);
        close(full);
        ASSERT_FALSE(no_space);
        EXPECT_EQ(no_space.error(), RecoveryError::os(ENOSPC));
    }
}
