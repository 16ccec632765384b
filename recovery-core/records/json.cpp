/*
 * Binds the templated codec to the concrete record types, so callers reach it through plain
 * functions. Writing runs a record through an Emitter that either appends to a caller's string or
 * drains a small buffer into an FdSink, whose error is looked at after the last flush. The session
 * text takes the same path, with SessionFields stepping in at the candidate list. Reading wraps
 * text or a parsed value in a source that holds the first error, which becomes the Result when the
 * codec returns false.
 */
#include "records/json.h"

#include "util/huge_pages.h"
#include "records/json_codec.h"
#include "records/json_text_reader.h"
#include "records/json_value_reader.h"

namespace vtr {
namespace {

template <class T>
void compact(const T& value, std::string& out) {
    json::Emitter<false> emitter(out);
    json::write_value(emitter, value);
}

// The source reports through `error`, which is dereferenced only after the codec returned false. A
// half-filled record is dropped then, so callers get a whole record or an error.
template <class T>
Result<T> read_argument(const nlohmann::ordered_json& value) {
    std::optional<RecoveryError> error;
    json::ValueSource source(value, error);
    T record{};
    if (!json::read_value(source, record)) return fail(std::move(*error));
    return record;
}

// A close upper estimate of a report's compact size, so a session file is built in
// one allocation instead of a chain of doubling copies of a buffer of hundreds of MB.
size_t estimate_compact_size(const ScanReport& report) {
    constexpr size_t CANDIDATE_FRAME = 480;    // keys, punctuation and numbers of one candidate
    constexpr size_t RUN_SIZE = 110;
    // Covers the report's fields outside its two lists. The total only sizes a reservation; the
    // string still grows if the text needs more.
    size_t total = 2048;
    for (const auto& f : report.results) {
        // With an id, name and path of 100 bytes together and two runs this adds 480 + 100 + 220 =
        // 800.
        total += CANDIDATE_FRAME + f.id.size() + f.name.size() + f.path.size() + RUN_SIZE * f.data_runs.size();
        // A byte takes at most four characters, as in `255,`, so 1000 resident bytes add 4000.
        if (f.resident_data) total += 4 * f.resident_data->size();
        // The 3 stands for two quotes and a comma.
        for (const auto& note : f.notes) total += note.size() + 3;
    }
    for (const auto& warning : report.warnings) total += warning.size() + 3;
    return total;
}

}  // namespace

// The codec's templates are instantiated here for each type. A new record type needs a field
// table, a declaration in json.h and an overload here.
void write_json_compact(const DataRun& value, std::string& out) { compact(value, out); }
void write_json_compact(const NtfsBootSummary& value, std::string& out) { compact(value, out); }
void write_json_compact(const RecoverableFile& value, std::string& out) { compact(value, out); }
void write_json_compact(const VolumeInfo& value, std::string& out) { compact(value, out); }
void write_json_compact(const PhysicalDiskInfo& value, std::string& out) { compact(value, out); }
void write_json_compact(const ScanOptions& value, std::string& out) { compact(value, out); }
void write_json_compact(const ScanReport& value, std::string& out) { compact(value, out); }
void write_json_compact(const ScanStep& value, std::string& out) { compact(value, out); }
void write_json_compact(const ScanProgress& value, std::string& out) { compact(value, out); }
void write_json_compact(const DirectoryCount& value, std::string& out) { compact(value, out); }
void write_json_compact(const ResultPage& value, std::string& out) { compact(value, out); }
void write_json_compact(const SessionSummary& value, std::string& out) { compact(value, out); }
void write_json_compact(const PreviewContent& value, std::string& out) {
    // Up to 32 MiB of bytes, each written as at most three digits and a comma: one
    // reservation up front instead of a dozen regrowths of a 100 MB string.
    out.reserve(out.size() + 4 * value.bytes.size() + 64);
    // Must follow the reserve, which may move the buffer, and come before the writing that first
    // touches the new pages.
    prefer_huge_pages(out.data(), out.capacity());
    compact(value, out);
}
void write_json_compact(const RecoveredFile& value, std::string& out) { compact(value, out); }
void write_json_compact(const RecoveryFailure& value, std::string& out) { compact(value, out); }
void write_json_compact(const RecoveryOutcome& value, std::string& out) { compact(value, out); }
void write_json_compact(const std::vector<RecoverableFile>& values, std::string& out) { compact(values, out); }
void write_json_compact(const std::vector<VolumeInfo>& values, std::string& out) { compact(values, out); }
void write_json_compact(const std::vector<PhysicalDiskInfo>& values, std::string& out) { compact(values, out); }
void write_json_compact(const std::vector<SessionSummary>& values, std::string& out) { compact(values, out); }

void serialize_scan_report_compact(const ScanReport& report, std::string& out) {
    // reserve() takes a total capacity, so text already in `out` has to be counted in.
    out.reserve(out.size() + estimate_compact_size(report));
    prefer_huge_pages(out.data(), out.capacity());
    compact(report, out);
}

namespace {

// The first write failure, if any.
template <bool Pretty>
std::optional<RecoveryError> stream_scan_report(const ScanReport& report, int fd) {
    json::FdSink sink(fd);
    std::string buffer;
    buffer.reserve(320 * 1024);
    json::Emitter<Pretty> emitter(buffer, &sink);
    json::write_value(emitter, report);
    // Hands over the tail still in the buffer. The error is read afterwards, or a failure of this
    // last write would be lost.
    sink.flush(buffer);
    return sink.error();
}

}  // namespace

Result<void> write_scan_report_compact(const ScanReport& report, int fd) {
    if (auto error = stream_scan_report<false>(report, fd)) return fail(std::move(*error));
    return {};
}

void append_candidates_compact(std::span<const RecoverableFile> files, bool list_start, std::string& out) {
    json::Emitter<false> emitter(out);
    for (size_t i = 0; i < files.size(); ++i) {
        // Parts [a, b] with `list_start` and [c] without it give `a,b` and `,c`, which join to
        // `a,b,c`. An empty part adds nothing, so the flag must then stay set for the next part.
        if (i != 0 || !list_start) out.push_back(',');
        json::write_value(emitter, files[i]);
    }
}

namespace {

// The report's fields from the table, with the result count ahead of the candidates
// and the candidates' text made by `candidates` when there is one.
struct SessionFields {
    const ScanReport& report;
    const CandidateListWriter& candidates;
    json::FdSink* sink;
    std::string& buffer;

    // Called by write_record_with ahead of each of the report's keys; only the candidate list's
    // key gets an extra member before it.
    void before_key(json::Emitter<false>& out, std::string_view name) const {
        if (name != "results") return;
        out.text_key(SESSION_RESULT_COUNT_KEY);
        out.integer(report.results.size());
    }
    // The codec picks this overload by the field's type, so the report's other fields still go
    // through the table.
    void operator()(json::Emitter<false>& out, const std::vector<RecoverableFile>& results) const {
        if (!candidates || sink == nullptr) {
            json::write_value(out, results);
            return;
        }
        out.begin_array();
        sink->flush(buffer);  // everything before the list goes first
        // The writer bypasses `buffer` and goes straight to the sink, hence the flush before it;
        // the closing bracket is buffered only after it returns.
        if (!sink->failed()) candidates(results, *sink);
        out.end_array();
    }
};

}  // namespace

void serialize_session_text(const ScanReport& report, std::string& out) {
    out.reserve(out.size() + estimate_compact_size(report));
    prefer_huge_pages(out.data(), out.capacity());
    json::Emitter<false> emitter(out);
    // An empty writer and a null sink make SessionFields leave the list to the codec, so all text
    // lands in `out`.
    const CandidateListWriter none;
    json::write_record_with(emitter, report, SessionFields{report, none, nullptr, out});
}

Result<void> write_session_text_to(const ScanReport& report, int fd, const CandidateListWriter& candidates) {
    json::FdSink sink(fd);
    std::string buffer;
    // With a list writer the buffer carries only the text around the candidates, so a smaller one
    // is enough.
    buffer.reserve(candidates ? 64 * 1024 : 320 * 1024);
    json::Emitter<false> emitter(buffer, &sink);
    // The emitter and SessionFields must share one sink and buffer, or the pieces would reach the
    // file out of order.
    json::write_record_with(emitter, report, SessionFields{report, candidates, &sink, buffer});
    sink.flush(buffer);
    if (auto error = sink.error()) return fail(std::move(*error));
    return {};
}

Result<void> serialize_scan_report_pretty(const ScanReport& report, int fd) {
    // A failure while the report is written is the writer's error, carrying the I/O text.
    if (auto error = stream_scan_report<true>(report, fd)) return fail(RecoveryError::json(fmt_io_error_detail(*error)));
    return {};
}

Result<ScanReport> parse_scan_report(std::string_view bytes) {
    json::TextReader reader(bytes);
    ScanReport report;
    // finish() runs only once a whole report was read, and turns trailing content into an error
    // too.
    if (!json::read_value(reader, report) || !reader.finish()) return fail(reader.take_error());
    return report;
}

Result<VolumeInfo> read_volume_info(const nlohmann::ordered_json& value) { return read_argument<VolumeInfo>(value); }
Result<ScanOptions> read_scan_options(const nlohmann::ordered_json& value) { return read_argument<ScanOptions>(value); }
// A JSON null is refused here, as a record is read only from an object or an array; a caller with
// an optional filter has to test for null first.
Result<FilterOptions> read_filter_options(const nlohmann::ordered_json& value) {
    return read_argument<FilterOptions>(value);
}
Result<ResultPageFilter> read_result_page_filter(const nlohmann::ordered_json& value) {
    return read_argument<ResultPageFilter>(value);
}

Result<std::string> read_text_argument(const nlohmann::ordered_json& value) { return read_argument<std::string>(value); }
// A float is refused as an invalid type, a negative number such as -1 as an invalid value; neither
// is converted.
Result<uint64_t> read_u64_argument(const nlohmann::ordered_json& value) { return read_argument<uint64_t>(value); }
Result<std::vector<std::string>> read_text_list_argument(const nlohmann::ordered_json& value) {
    return read_argument<std::vector<std::string>>(value);
}

}  // namespace vtr
