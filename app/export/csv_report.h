#pragma once
// The CSV form of a scan report: a UTF-8 byte-order mark, a fixed header of fourteen
// columns and one line per candidate, each line ending with a single line feed.
#include <string>
#include <string_view>

#include "records/scan_report.h"
#include "util/result.h"

namespace vtr::app {

inline constexpr std::string_view CSV_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
inline constexpr std::string_view CSV_HEADER =
    "id,path,name,extension,content_kind,size,state,quality,source,record_number,created_ms,modified_ms,"
    "accessed_ms,notes\n";

// Quotes a text that holds a line feed, a carriage return, a quotation mark or a
// comma, doubling the quotation marks inside; any other text is unchanged.
std::string csv_escape_field(std::string_view text);

// A text column (id, path, name, extension, notes) as written: invalid UTF-8 and
// control characters other than tab, line feed and carriage return (ESC, DEL, the C1
// controls) made U+FFFD, then a leading "'" when the text starts with "=", "+", "-", "@", a tab or
// a carriage return (a spreadsheet would run it as a formula: deleted files can be
// named anything), then escaped.
std::string csv_text_field(std::string_view text);

// Appends one candidate's line.
void append_csv_line(const RecoverableFile& file, std::string& out);

// Streams the whole CSV form to `fd` in bounded pieces; the first failed write is
// the error (Io).
Result<void> write_csv_report(const ScanReport& report, int fd);

}  // namespace vtr::app
