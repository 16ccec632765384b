// The CSV and JSON files of an export, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app_state.h"
#include "disk/temp_files.h"
#include "export/csv_report.h"
#include "export/report_export.h"
#include "records/json.h"

using namespace vtr;
using namespace vtr::app;

namespace {

// Makes dir / "r.csv" yield a std::string, the type the export helpers take.
class Scratch : public vtr::test::TempDir {
public:
    std::string operator/(const std::string& name) const { return file(name); }
};

// Binary mode keeps every byte as written. A file that cannot be opened reads as an empty string,
// so it looks the same as an empty file.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The path is built from f.name because the parameter has already been moved from by then. Fields
// not set here keep their defaults.
RecoverableFile candidate(std::string name) {
    RecoverableFile f;
    f.id = "mft-42";
    f.name = std::move(name);
    f.path = "\\Users\\a\\" + f.name;
    f.extension = "doc";
    f.size = 1234;
    return f;
}

// Puts a report where export_scan_report looks it up. The key is the scan id passed to the export
// and need not equal report.id: the JSON test holds scan-1700000000000 under scan-9.
void hold(AppState& state, const std::string& scan_id, ScanReport report) {
    std::lock_guard lock(state.reports->mutex);
    state.reports->entries[scan_id] = std::make_shared<const ScanReport>(std::move(report));
}

// Folds success and failure into one string, empty on success, so a single comparison checks the
// outcome and its exact message.
std::string exported(AppState& state, const std::string& scan_id, const std::string& format, const std::string& path) {
    auto done = export_scan_report(state, scan_id, format, path);
    return done ? std::string() : fmt_app_error(done.error());
}

}  // namespace

TEST(CsvReport, EmptyReportIsMarkAndHeaderOnly) {
    Scratch dir;
    AppState state;
    hold(state, "scan-1", ScanReport{});
    // The format name is matched without regard to case, hence the capitals here and "Json"
    // further down.
    ASSERT_EQ(exported(state, "scan-1", "CSV", dir / "r.csv"), "");
    const std::string bytes = read_all(dir / "r.csv");
    // Three bytes of UTF-8 byte order mark plus 117 of header, its line feed included.
    EXPECT_EQ(bytes.size(), 120u);
    EXPECT_EQ(bytes,
              "\xEF\xBB\xBF"
              "id,path,name,extension,content_kind,size,state,quality,source,record_number,created_ms,modified_ms,"
              "accessed_ms,notes\n");
}

TEST(CsvReport, TextColumnsAreQuotedAndFormulasDefused) {
    struct Case {
        const char* name;
        // A std::string, since the row of C0 controls holds a zero byte and gives its length of 10
        // explicitly; a C string would end after the "a".
        std::string text;
        std::string field;
    };
    // Two steps meet in these rows. A leading =, +, -, @, tab or carriage return gets an
    // apostrophe, and a comma, quote, line feed or carriage return anywhere gets the field quoted
    // with inner quotes doubled. The HYPERLINK row needs both, so its apostrophe stands inside the
    // quotes. Control characters and invalid bytes become U+FFFD, one per character: the two bytes
    // C2 9B give a single mark.
    const Case cases[] = {
        {"plain", "report.doc", "report.doc"},
        {"comma", "a,b.doc", "\"a,b.doc\""},
        {"quote", "say \"hi\".doc", "\"say \"\"hi\"\".doc\""},
        {"line feed", "two\nlines", "\"two\nlines\""},
        {"semicolon only", "a;b", "a;b"},
        {"spaces kept", " padded ", " padded "},
        {"empty", "", ""},
        {"non-ASCII", "r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9"},
        {"equals formula", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"at formula", "@SUM(A1)", "'@SUM(A1)"},
        {"minus formula", "-2+3.doc", "'-2+3.doc"},
        {"plus formula", "+1", "'+1"},
        {"tab lead", "\tx", "'\tx"},
        {"carriage return lead", "\rx", "\"'\rx\""},
        {"formula sign later", "a=b", "a=b"},
        {"invalid UTF-8", std::string("bad\xFF\xFEname"), "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
        {"escape sequence", "\x1B[31mred\x1B[0m.txt", "\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m.txt"},
        {"other C0 controls", std::string("a\x00" "b\x07" "c\x08" "d\x0B\x0C\x1F", 10),
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"delete and C1 controls", "x\x7Fy\xC2\x9B" "2Jz\xC2\x85", "x\xEF\xBF\xBDy\xEF\xBF\xBD" "2Jz\xEF\xBF\xBD"},
        {"tab inside kept", "a\tb", "a\tb"},
        {"no-break space kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_text_field(c.text), c.field) << c.name;
    EXPECT_EQ(csv_escape_field("=1"), "=1") << "plain escaping leaves formulas alone";
}

TEST(CsvReport, LinesCarryEveryColumnInOrder) {
    // The name starts with = and gains an apostrophe, while the path holding the same text starts
    // with a backslash and stays as it is.
    RecoverableFile full = candidate("=cmd|' /C calc'!A0");
    full.content_kind = ContentKind::Document;
    full.state = FileState::Deleted;
    full.quality = RecoveryQuality::OverwrittenRisk;
    full.source = DiscoverySource::NtfsUsn;
    full.record_number = 42;
    // Numbers are not text columns, so the leading minus gets no apostrophe.
    full.created_ms = -5000;
    // Zero is a real time and is written as 0; an unset time, as in the second record, leaves its
    // column empty.
    full.modified_ms = 0;
    full.accessed_ms = 1700000000000;
    // Notes are joined with "; " into one field, which is then quoted as a whole because of the
    // comma in the second.
    full.notes = {"First note", "Second, with comma"};

    RecoverableFile bare;
    bare.id = "sig-7";
    bare.name = "f.bin";
    bare.path = "\\carved\\f.bin";
    bare.size = 0;
    bare.quality = RecoveryQuality::Partial;
    bare.source = DiscoverySource::Signature;
    bare.notes = {"One", "Two"};

    std::string out;
    append_csv_line(full, out);
    EXPECT_EQ(out,
              "mft-42,\\Users\\a\\=cmd|' /C calc'!A0,'=cmd|' /C calc'!A0,doc,Document,1234,Deleted,OverwrittenRisk,"
              "NtfsUsn,42,-5000,0,1700000000000,\"First note; Second, with comma\"\n");
    // append_csv_line adds to the string it is given, so the first line has to be cleared away.
    out.clear();
    append_csv_line(bare, out);
    EXPECT_EQ(out, "sig-7,\\carved\\f.bin,f.bin,,,0,Deleted,Partial,Signature,,,,,One; Two\n");
}

TEST(ReportExport, JsonIsTheReportItself) {
    Scratch dir;
    AppState state;
    ScanReport report;
    report.id = "scan-1700000000000";
    report.started_ms = 1700000000000;
    report.completed_ms = 1700000000500;
    // The volume id is taken as the path of the scanned source. With nothing at that path, there
    // is no source for the output file to collide with.
    report.volume.id = "/nonexistent/disk.img";
    report.results = {candidate("a.doc"), candidate("=b.doc")};
    report.warnings = {"a warning"};
    hold(state, "scan-9", report);
    ASSERT_EQ(exported(state, "scan-9", "Json", dir / "r.json"), "");
    const std::string bytes = read_all(dir / "r.json");
    auto parsed = parse_scan_report(bytes);
    ASSERT_TRUE(parsed) << fmt_recovery_error(parsed.error());
    EXPECT_EQ(*parsed, report);
    EXPECT_EQ(parsed->results[1].name, "=b.doc") << "JSON keeps names verbatim";
    EXPECT_NE(bytes.find("\n  \"id\": \"scan-1700000000000\""), std::string::npos) << "two-space indent";
    EXPECT_NE(bytes.back(), '\n');
}

TEST(ReportExport, RefusalsNameTheirCause) {
    static constexpr const char* NOT_A_FILE =
        "I/O error: a report can only be written to a regular file, not to a device, pipe or socket";
    Scratch dir;
    AppState state;
    hold(state, "scan-1", ScanReport{});
    struct Case {
        std::string scan_id, format, path, text;
    };
    // The second row shows the order of the checks: both its format and its scan are unknown, and
    // the format is reported, in lower case. The first shows that a leading space is not trimmed.
    // The row ending in an empty name points at the folder itself.
    const Case cases[] = {
        {"scan-1", " csv", dir / "a.csv", "Unknown report format:  csv"},
        {"scan-x", "XML", dir / "a.xml", "Unknown report format: xml"},
        {"scan-x", "csv", dir / "a.csv", "Scan is not complete yet: scan-x"},
        {"scan-1", "csv", dir / "missing/a.csv", "I/O error: No such file or directory (os error 2)"},
        {"scan-1", "csv", "", "I/O error: no output file was given"},
        {"scan-1", "csv", dir / "", "I/O error: Is a directory (os error 21)"},
        {"scan-1", "csv", "/dev/null", NOT_A_FILE},
        {"scan-1", "json", dir / "pipe", NOT_A_FILE},
    };
    // No process reads this pipe, so an export that simply opened it for writing would block for
    // good instead of refusing.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const auto& c : cases) EXPECT_EQ(exported(state, c.scan_id, c.format, c.path), c.text) << c.format << c.path;
}

TEST(ReportExport, OverwritesAndKeepsAnExistingFilesMode) {
    Scratch dir;
    AppState state;
    ScanReport report;
    report.results = {candidate("a.doc")};
    hold(state, "scan-1", report);
    {
        std::ofstream(dir / "r.csv") << "an older and longer report that must be replaced entirely";
    }
    // Under the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows
    // that the mode was carried over.
    std::filesystem::permissions(dir / "r.csv", std::filesystem::perms(0640));
    ASSERT_EQ(exported(state, "scan-1", "csv", dir / "r.csv"), "");
    std::string expected(CSV_BYTE_ORDER_MARK);
    expected += CSV_HEADER;
    append_csv_line(report.results[0], expected);
    EXPECT_EQ(read_all(dir / "r.csv"), expected);
    EXPECT_EQ(std::filesystem::status(dir / "r.csv").permissions(), std::filesystem::perms(0640));
    // Writing through a link replaces the file it names and keeps the link.
    std::filesystem::create_symlink(dir / "r.csv", dir / "link.csv");
    // An empty report is exported next, so the file must shrink to the 120 bytes of mark and
    // header; a leftover candidate line would show in the size.
    hold(state, "scan-2", ScanReport{});
    ASSERT_EQ(exported(state, "scan-2", "csv", dir / "link.csv"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_EQ(read_all(dir / "r.csv").size(), 120u);
}
