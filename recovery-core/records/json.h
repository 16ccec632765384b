#pragma once
// JSON forms of the records: the compact writer (command replies, session files),
// the pretty writer (the exported report, streamed to a file descriptor), the reader
// of session-file text and the readers of command arguments that arrive as parsed
// values. Every record goes through one table-driven codec (records/json_schema.h).
//
// Reader errors are RecoveryError::json(message[, position]); the message is the
// reader's text ("missing field `notes`", "invalid type: null, expected u64", ...),
// and errors from text carry the 1-based line and column.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/candidate.h"
#include "records/filters.h"
#include "records/ntfs_summary.h"
#include "records/progress.h"
#include "records/replies.h"
#include "records/scan_report.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

namespace json {
class FdSink;
}

// ---- compact writer: appends one JSON text without any white space to `out` ----
void write_json_compact(const DataRun& value, std::string& out);
void write_json_compact(const NtfsBootSummary& value, std::string& out);
void write_json_compact(const RecoverableFile& value, std::string& out);
void write_json_compact(const VolumeInfo& value, std::string& out);
void write_json_compact(const PhysicalDiskInfo& value, std::string& out);
void write_json_compact(const ScanOptions& value, std::string& out);
void write_json_compact(const ScanReport& value, std::string& out);
void write_json_compact(const ScanStep& value, std::string& out);
void write_json_compact(const ScanProgress& value, std::string& out);
void write_json_compact(const DirectoryCount& value, std::string& out);
void write_json_compact(const ResultPage& value, std::string& out);
void write_json_compact(const SessionSummary& value, std::string& out);
void write_json_compact(const PreviewContent& value, std::string& out);
void write_json_compact(const RecoveredFile& value, std::string& out);
void write_json_compact(const RecoveryFailure& value, std::string& out);
void write_json_compact(const RecoveryOutcome& value, std::string& out);

// Lists of records as one JSON array (replies of the listing commands).
void write_json_compact(const std::vector<RecoverableFile>& values, std::string& out);
void write_json_compact(const std::vector<VolumeInfo>& values, std::string& out);
void write_json_compact(const std::vector<PhysicalDiskInfo>& values, std::string& out);
void write_json_compact(const std::vector<SessionSummary>& values, std::string& out);

// Convenience: the compact form as a fresh string.
template <class T>
std::string to_json_compact(const T& value) {
    std::string out;
    write_json_compact(value, out);
    return out;
}

// ---- scan report: session file and exported report ----

// Appends the compact form (the session file's whole content). Cannot fail.
void serialize_scan_report_compact(const ScanReport& report, std::string& out);

// Writes the same compact bytes to `fd` while they are produced, a few hundred KB at
// a time (the session file without the whole text in memory). An interrupted write
// is retried; a failure is the I/O error itself (Io, with the system's code when
// there is one; a write that takes no bytes is "failed to write whole buffer").
Result<void> write_scan_report_compact(const ScanReport& report, int fd);

// Appends the compact form of `files` as they stand inside a report's candidate list:
// each after a comma, but for the list's very first candidate when `list_start`.
// Parts made this way and joined in order are the list's text between its brackets.
void append_candidates_compact(std::span<const RecoverableFile> files, bool list_start, std::string& out);

// Writes the candidate list's text between its brackets to the sink, in order (a
// writer that makes it in parts); it stops early once the sink has failed.
using CandidateListWriter = std::function<void(const std::vector<RecoverableFile>& results, json::FdSink& sink)>;

// The key a session file holds beyond the report's own: the number of candidates,
// written right ahead of them, so that a listing learns all it shows from the file's
// first bytes instead of reading every candidate. Readers of a report skip it.
inline constexpr std::string_view SESSION_RESULT_COUNT_KEY = "result_count";

// A session file's text: the compact form with SESSION_RESULT_COUNT_KEY ahead of
// "results". It reads back to the same report.
void serialize_session_text(const ScanReport& report, std::string& out);

// The same bytes written to `fd` while they are produced, with the candidate list's
// text made by `candidates` (in one piece when it is empty): the same bytes as long
// as the writer hands over what append_candidates_compact makes. Failures as
// write_scan_report_compact reports them.
Result<void> write_session_text_to(const ScanReport& report, int fd, const CandidateListWriter& candidates = {});

// Writes the pretty form (two-space indent, no final line feed) to `fd` while it is
// produced. An interrupted write is retried; a write that takes no bytes fails with
// "failed to write whole buffer". Any failure is a Json error carrying the I/O text.
Result<void> serialize_scan_report_pretty(const ScanReport& report, int fd);

// Reads a session file: one JSON value, then only space, tab, line feed or carriage
// return. Errors carry their position.
Result<ScanReport> parse_scan_report(std::string_view bytes);

// ---- readers of command arguments (already parsed values; no positions) ----
Result<VolumeInfo> read_volume_info(const nlohmann::ordered_json& value);
Result<ScanOptions> read_scan_options(const nlohmann::ordered_json& value);
Result<FilterOptions> read_filter_options(const nlohmann::ordered_json& value);
Result<ResultPageFilter> read_result_page_filter(const nlohmann::ordered_json& value);

// Scalar arguments, with the same wording as the record readers: a text (string
// only), an unsigned integer written as a whole number (no fraction or exponent,
// not negative, at most 2^64 - 1) and a list of texts.
Result<std::string> read_text_argument(const nlohmann::ordered_json& value);
Result<uint64_t> read_u64_argument(const nlohmann::ordered_json& value);
Result<std::vector<std::string>> read_text_list_argument(const nlohmann::ordered_json& value);

}  // namespace vtr
