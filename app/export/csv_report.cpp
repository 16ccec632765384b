/*
 * Turns a scan report into CSV text and streams it to a file descriptor. write_csv_report gathers
 * the lines made by append_csv_line in one buffer and hands them to the sink in pieces. Free text
 * passes through csv_text_field, whose order matters: clean the bytes, guard against formulas,
 * then quote, as each step works on the result of the one before. Numbers and enum texts go in
 * unquoted.
 */
#include "export/csv_report.h"

#include <charconv>

#include "records/json_emitter.h"
#include "util/text.h"

namespace vtr::app {

namespace {

// Output is handed to the file whenever this much is buffered, so memory stays flat
// whatever the number of candidates.
constexpr size_t FLUSH_BYTES = 1u << 20;

template <class T>
void append_number(std::string& out, T value) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars has room
    // and its error code is not looked at.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

template <class T>
void append_optional_number(std::string& out, const std::optional<T>& value) {
    if (value) append_number(out, *value);
}

bool starts_like_formula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
        default: return false;
    }
}

// Control characters other than tab, line feed and carriage return (which quoting
// carries) have no place in a table, and ESC or CSI in a name would drive a terminal
// that shows the file: each becomes U+FFFD, as invalid UTF-8 does.
std::string without_controls(std::string_view text) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c0 = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
        // U+0080 to U+009F are encoded as C2 80 to C2 9F: CSI (C2 9B) is caught, a no-break space
        // (C2 A0) passes. The text must already be valid UTF-8, where C2 can only be a lead byte.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c0 || byte == 0x7F || c1) {
            out += REPLACEMENT;
            // Steps over the second byte, so the pair gives one U+FFFD and leaves no stray
            // continuation byte.
            if (c1) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string csv_escape_field(std::string_view text) {
    if (text.find_first_of("\n\r\",") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_text_field(std::string_view text) {
    std::string clean = without_controls(is_valid_utf8(text) ? text : sanitize_utf8(text));
    // Added before escaping so that the apostrophe lands inside the quotes: =A,1 becomes "'=A,1".
    if (starts_like_formula(clean)) clean.insert(clean.begin(), '\'');
    return csv_escape_field(clean);
}

// The order of the fields must match CSV_HEADER; an absent value still gets its comma, so later
// columns do not shift.
void append_csv_line(const RecoverableFile& file, std::string& out) {
    out += csv_text_field(file.id);
    out += ',';
    out += csv_text_field(file.path);
    out += ',';
    out += csv_text_field(file.name);
    out += ',';
    if (file.extension) out += csv_text_field(*file.extension);
    out += ',';
    if (file.content_kind) out += to_text(*file.content_kind);
    out += ',';
    append_number(out, file.size);
    out += ',';
    out += to_text(file.state);
    out += ',';
    out += to_text(file.quality);
    out += ',';
    out += to_text(file.source);
    out += ',';
    append_optional_number(out, file.record_number);
    out += ',';
    append_optional_number(out, file.created_ms);
    out += ',';
    append_optional_number(out, file.modified_ms);
    out += ',';
    append_optional_number(out, file.accessed_ms);
    out += ',';
    std::string notes;
    for (size_t i = 0; i < file.notes.size(); ++i) {
        if (i) notes += "; ";
        notes += file.notes[i];
    }
    out += csv_text_field(notes);
    out += '\n';
}

Result<void> write_csv_report(const ScanReport& report, int fd) {
    json::FdSink sink(fd);
    std::string buffer;
    // The slack takes the line that carries the buffer past the flush limit; a longer line only
    // makes it grow.
    buffer.reserve(FLUSH_BYTES + 4096);
    buffer += CSV_BYTE_ORDER_MARK;
    buffer += CSV_HEADER;
    for (const auto& file : report.results) {
        append_csv_line(file, buffer);
        if (buffer.size() >= FLUSH_BYTES) {
            sink.flush(buffer);
            if (sink.failed()) return fail(*sink.error());
        }
    }
    // Writes what is left, which for a report without candidates is the mark and the header.
    sink.flush(buffer);
    if (sink.failed()) return fail(*sink.error());
    return {};
}

}  // namespace vtr::app
