// The end of a PDF file: the file states no length, so its end is found by walking
// the chain of %%EOF markers that incremental updates and linearized parts leave.
#include <algorithm>

#include "carve/pdf_end.h"
#include "util/saturating.h"

namespace vtr {
namespace {

bool is_pdf_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

constexpr std::string_view PDF_HEADER = "%PDF-";

// True when the bytes after a %%EOF (blanks and comment lines skipped) open an
// object ("12 0 obj") or a cross-reference table: an incremental update or the rest
// of a linearized file follows. A header line is no comment there: the next file
// begins.
bool pdf_continues(HitReader& reader, uint64_t at, uint64_t bound) {
    uint8_t text[256];
    const uint64_t n = std::min<uint64_t>(sizeof text, sat_sub(bound, at));
    if (n == 0 || !reader.read(at, {text, static_cast<size_t>(n)})) return false;
    size_t i = 0;
    while (i < n) {
        if (is_pdf_blank(text[i])) {
            ++i;
        } else if (text[i] == '%') {
            if (std::string_view(reinterpret_cast<const char*>(text) + i, n - i).starts_with(PDF_HEADER)) return false;
            while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        } else {
            break;
        }
    }
    const std::string_view rest(reinterpret_cast<const char*>(text) + i, n - i);
    if (rest.starts_with("xref")) return true;
    size_t j = 0;
    for (int field = 0; field < 2; ++field) {
        const size_t digits = j;
        while (j < rest.size() && is_digit(static_cast<uint8_t>(rest[j]))) ++j;
        if (j == digits || j >= rest.size() || !is_pdf_blank(static_cast<uint8_t>(rest[j]))) return false;
        while (j < rest.size() && is_pdf_blank(static_cast<uint8_t>(rest[j]))) ++j;
    }
    return rest.substr(j).starts_with("obj");
}

// Writes reach free space a sector at a time, so the bytes of one sector belong to
// one file: a document's first sector cannot hold the tail of another file written
// over it.
constexpr uint64_t SECTOR_BYTES = 512;

enum class PdfToken : uint8_t { Object, Table, Other, Cut };  // Cut: the bytes end first

// Moves past blanks and comment lines; false when the bytes end first.
bool skip_pdf_blanks(ByteView t, size_t& i) {
    while (i < t.size()) {
        if (is_pdf_blank(t[i])) {
            ++i;
        } else if (t[i] == '%') {
            while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
        } else {
            return true;
        }
    }
    return false;
}

// What a body begins with at i: an object ("12 0 obj", `after` set past it), a
// cross-reference table or trailer, or anything else.
PdfToken pdf_token_at(ByteView t, size_t i, size_t& after) {
    const std::string_view rest(reinterpret_cast<const char*>(t.data()) + i, t.size() - i);
    for (std::string_view table : {"xref", "trailer", "startxref"}) {
        if (rest.starts_with(table)) return PdfToken::Table;
        if (table.starts_with(rest)) return PdfToken::Cut;
    }
    size_t j = 0;
    for (int field = 0; field < 2; ++field) {
        const size_t digits = j;
        while (j < rest.size() && is_digit(static_cast<uint8_t>(rest[j]))) ++j;
        if (j == rest.size()) return PdfToken::Cut;
        if (j == digits || !is_pdf_blank(static_cast<uint8_t>(rest[j]))) return PdfToken::Other;
        while (j < rest.size() && is_pdf_blank(static_cast<uint8_t>(rest[j]))) ++j;
        if (j == rest.size()) return PdfToken::Cut;
    }
    const std::string_view keyword = rest.substr(j);
    if (keyword.size() < 3) return std::string_view("obj").starts_with(keyword) ? PdfToken::Cut : PdfToken::Other;
    if (!keyword.starts_with("obj")) return PdfToken::Other;
    after = i + j + 3;
    return PdfToken::Object;
}

// True when the document's first sector contradicts it: after the header line,
// blanks and comments, a body begins with an object or a cross-reference table, and
// a first object that holds no stream (whose bytes are not looked into) ends with
// "endobj", followed again by one of those.
bool pdf_first_sector_contradicted(HitReader& reader) {
    uint8_t bytes[SECTOR_BYTES];
    const uint64_t n = std::min(SECTOR_BYTES - reader.start() % SECTOR_BYTES, reader.limit());
    if (!reader.read(0, {bytes, static_cast<size_t>(n)})) return false;
    const ByteView t(bytes, static_cast<size_t>(n));
    size_t i = PDF_HEADER.size();
    while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
    size_t after = 0;
    if (!skip_pdf_blanks(t, i)) return false;
    const PdfToken first = pdf_token_at(t, i, after);
    if (first != PdfToken::Object) return first == PdfToken::Other;
    const std::string_view object(reinterpret_cast<const char*>(t.data()) + after, t.size() - after);
    const size_t end = object.find("endobj");
    if (end == std::string_view::npos || object.find("stream") < end) return false;
    i = after + end + 6;
    return skip_pdf_blanks(t, i) && pdf_token_at(t, i, after) == PdfToken::Other;
}

}  // namespace

// The last %%EOF of the chain and its line end: an update appended to a file, and
// the second part of a linearized one, each follow an earlier %%EOF. The header of
// another file ends the chain, and a file cut before its %%EOF ends where the next
// one's header begins. Every end is found by a search, so a file that starts
// inside this one's length still gets its own candidate. A start whose first sector
// is no PDF body is none.
CarvedLength pdf_length(HitReader& reader, SearchCursor& marks_cursor) {
    if (pdf_first_sector_contradicted(reader)) return {LengthOutcome::NotFormat, 0};
    const uint64_t bound = std::min<uint64_t>(reader.limit(), 64ULL << 20);
    uint64_t from = PDF_HEADER.size();
    std::optional<uint64_t> end;
    while (true) {
        const auto eof = reader.find("%%EOF", from, bound, &marks_cursor, PDF_HEADER);
        if (!eof) break;
        if (reader.byte(*eof + 1) == PDF_HEADER[1]) {  // a header, not %%EOF
            if (!end) end = *eof;
            break;
        }
        uint64_t after = *eof + 5;
        const auto first = reader.byte(after);
        if (first == '\r') {
            ++after;
            if (reader.byte(after) == '\n') ++after;
        } else if (first == '\n') {
            ++after;
        }
        end = std::min(after, bound);
        if (!pdf_continues(reader, after, bound)) break;
        from = after;
    }
    if (reader.stopped()) return length_unknown();
    return end ? length_searched(*end) : length_unknown();
}

}  // namespace vtr
