// The end of a PDF file: the file states no length, so its end is found by walking
// the chain of %%EOF markers that incremental updates and linearized parts leave.
#include <algorithm>
#include <cstring>

#include "carve/pdf_end.h"
#include "util/saturating.h"

namespace vtr {
namespace {

bool is_pdf_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

constexpr std::string_view PDF_HEADER = "%PDF-";

// Writes reach free space a sector at a time, so the bytes of one sector belong to
// one file: a document's first sector cannot hold the tail of another file written
// over it.
constexpr uint64_t SECTOR_BYTES = 512;

std::string_view as_text(const uint8_t* bytes, size_t n) { return {reinterpret_cast<const char*>(bytes), n}; }

// True when `rest` opens an object ("12 0 obj") or a cross-reference table.
bool opens_object_or_table(std::string_view rest) {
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

enum class AfterEnd : uint8_t {
    Body,    // an object or a cross-reference table: an update, or a linearized file's rest
    Stream,  // "endstream": the %%EOF was the last line of a file stored in a stream
    Header,  // a header line: another file, or an update that repeats the header
    Other,
};

struct WhatFollows {
    AfterEnd kind = AfterEnd::Other;
    uint64_t at = 0;  // where the token begins
    // The blanks before it hold a zero byte: free space that was never written, or
    // was wiped, reads as zeros too.
    bool zeros = false;
};

// Bytes read at a time while walking blanks: the walk is counted like any search.
constexpr size_t BLANK_CHUNK_BYTES = 4096;

// Past the run of `c` that begins at i, eight bytes at a time: padding is mostly one
// byte repeated.
size_t past_run(const uint8_t* bytes, size_t i, size_t n, uint8_t c) {
    const uint64_t repeated = 0x0101010101010101ULL * c;
    for (uint64_t word = 0; i + sizeof word <= n; i += sizeof word) {
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != repeated) break;
    }
    while (i < n && bytes[i] == c) ++i;
    return i;
}

// Where the blanks and comment lines from `at` end: the offset of the next token,
// or of a header line, which no comment hides. None when only blanks and comments
// reach `bound`, or a read fails. Writers pad the parts of a file with any amount of
// them, so the walk goes as far as the bound, in one pass counted like a search.
std::optional<uint64_t> skip_blanks(HitReader& reader, uint64_t at, uint64_t bound, bool& zeros) {
    uint8_t chunk[BLANK_CHUNK_BYTES];
    bool in_comment = false;
    for (uint64_t pos = at; pos < bound;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, bound - pos));
        if (!reader.read(pos, {chunk, n})) return std::nullopt;
        size_t i = 0;
        while (i < n) {
            if (in_comment) {
                i = static_cast<size_t>(std::find_if(chunk + i, chunk + n, is_line_end) - chunk);
                in_comment = i == n;
                continue;
            }
            const uint8_t c = chunk[i];
            if (c == '%') {
                uint8_t line[PDF_HEADER.size()];
                const bool header = i + sizeof line <= n ? as_text(chunk + i, sizeof line) == PDF_HEADER
                                                         : sat_add(pos + i, sizeof line) <= bound &&
                                                               reader.read(pos + i, line) &&
                                                               as_text(line, sizeof line) == PDF_HEADER;
                if (header) return pos + i;
                in_comment = true;
                ++i;
            } else if (is_pdf_blank(c)) {
                zeros = zeros || c == 0;
                i = past_run(chunk, i + 1, n, c);
            } else {
                return pos + i;
            }
        }
        pos += n;
    }
    return std::nullopt;
}

// Bytes of a token read after the blanks: an object's number, generation and "obj"
// with the blanks between them, or a keyword.
constexpr size_t TOKEN_BYTES = 64;

// What the bytes after a %%EOF open, blanks and comment lines skipped.
WhatFollows what_follows_end(HitReader& reader, uint64_t at, uint64_t bound) {
    bool zeros = false;
    const auto token = skip_blanks(reader, at, bound, zeros);
    if (!token) return {};
    uint8_t text[TOKEN_BYTES];
    const uint64_t n = std::min<uint64_t>(sizeof text, bound - *token);
    if (!reader.read(*token, {text, static_cast<size_t>(n)})) return {};
    const std::string_view rest = as_text(text, static_cast<size_t>(n));
    if (rest.starts_with(PDF_HEADER)) return {AfterEnd::Header, *token, zeros};
    if (rest.starts_with("endstream")) return {AfterEnd::Stream, *token, zeros};
    return {opens_object_or_table(rest) ? AfterEnd::Body : AfterEnd::Other, *token, zeros};
}

// True when a cross-reference offset, counted from the reader's start, lands on an
// object or a table: a few bytes read, whatever the offset.
bool lands_on_body(HitReader& reader, uint64_t offset, uint64_t bound) {
    uint8_t text[32];
    const uint64_t n = std::min<uint64_t>(sizeof text, sat_sub(bound, offset));
    if (n < 4 || !reader.read(offset, {text, static_cast<size_t>(n)})) return false;
    return opens_object_or_table(as_text(text, static_cast<size_t>(n)));
}

// The number of the "startxref" line that ends right before the %%EOF at `eof`.
std::optional<uint64_t> startxref_before(HitReader& reader, uint64_t eof) {
    uint8_t text[48];
    const uint64_t n = std::min<uint64_t>(sizeof text, eof);
    if (n == 0 || !reader.read(eof - n, {text, static_cast<size_t>(n)})) return std::nullopt;
    size_t i = static_cast<size_t>(n);
    while (i > 0 && is_pdf_blank(text[i - 1])) --i;
    const size_t digits_end = i;
    while (i > 0 && is_digit(text[i - 1])) --i;
    if (i == digits_end || digits_end - i > 19) return std::nullopt;
    const size_t digits = i;
    while (i > 0 && is_pdf_blank(text[i - 1])) --i;
    if (i == digits || i < 9 || as_text(text + i - 9, 9) != "startxref") return std::nullopt;
    uint64_t value = 0;
    for (size_t k = digits; k < digits_end; ++k) value = value * 10 + (text[k] - '0');
    return value;
}

// A header after a %%EOF begins another file, unless what follows it goes on with
// this document: an update that repeats the header line keeps counting its offsets
// from this document's header. So the startxref before the next %%EOF must land on
// an object or table counted from this start, and not counted from the new header,
// which it would for a file of its own (a copy of this one too).
// The startxref before the next %%EOF from `from`, when no header comes first and
// it lands on an object or table counted from this document's start: what every
// part a writer appends to a document ends with.
std::optional<uint64_t> next_startxref_on_body(HitReader& reader, uint64_t from, uint64_t bound,
                                               SearchCursor& marks_cursor) {
    const auto eof = reader.find("%%EOF", from, bound, &marks_cursor, PDF_HEADER);
    if (!eof || reader.byte(*eof + 1) == PDF_HEADER[1]) return std::nullopt;
    const auto offset = startxref_before(reader, *eof);
    if (!offset || *offset >= *eof || !lands_on_body(reader, *offset, bound)) return std::nullopt;
    return offset;
}

bool update_repeats_header(HitReader& reader, uint64_t header, uint64_t bound, SearchCursor& marks_cursor) {
    const auto offset = next_startxref_on_body(reader, header + PDF_HEADER.size(), bound, marks_cursor);
    return offset && !lands_on_body(reader, sat_add(header, *offset), bound);
}

// True when the body found after a %%EOF may be another file's: zeros stand between
// and the body begins in a later sector than the %%EOF's line, as where a document's
// last sector is followed by free space and then by a piece of another document that
// happens to begin with an object. Such a body is this document's only when what it
// leads to points back into this document.
bool body_needs_confirming(const HitReader& reader, uint64_t line_end, const WhatFollows& next) {
    return next.zeros && (reader.start() + line_end - 1) / SECTOR_BYTES != (reader.start() + next.at) / SECTOR_BYTES;
}

// White space and delimiters end a keyword; any other byte is part of a word.
bool is_regular(uint8_t c) {
    constexpr std::string_view DELIMITERS = "()<>[]{}/%";
    return !is_pdf_blank(c) && DELIMITERS.find(static_cast<char>(c)) == std::string_view::npos;
}

// True when the header at `header` is the first line of a stream's data: a PDF
// stored in this one (an attachment), which never ends it. A stream's data begins
// after the line end (LF or CR LF) that follows the keyword "stream", and only a
// word of its own is that keyword: "endstream", or "stream" closing any longer
// word, opens no data, so a file written right after such a line is another file.
bool header_opens_stream(HitReader& reader, uint64_t header) {
    constexpr std::string_view KEYWORD = "stream";
    uint8_t text[KEYWORD.size() + 3];  // the byte before the keyword, the keyword, CR LF
    if (header < sizeof text || !reader.read(header - sizeof text, text)) return false;
    std::string_view before = as_text(text, sizeof text);
    if (before.ends_with("\r\n")) {
        before.remove_suffix(2);
    } else if (before.ends_with('\n')) {
        before.remove_suffix(1);
    } else {
        return false;
    }
    if (!before.ends_with(KEYWORD)) return false;
    before.remove_suffix(KEYWORD.size());
    return !before.empty() && !is_regular(static_cast<uint8_t>(before.back()));
}


enum class PdfToken : uint8_t { Object, Table, Other, Cut };  // Cut: the bytes end first

// Moves past blanks and comment lines; false when the bytes end first.
bool skip_pdf_blanks(ByteView t, size_t& i) {
    while (i < t.size()) {
        if (is_pdf_blank(t[i])) {
            ++i;
        } else if (t[i] == '%') {
            while (i < t.size() && !is_line_end(t[i])) ++i;
        } else {
            return true;
        }
    }
    return false;
}

// The line after the header that marks the file as binary holds four bytes of 0x80
// or above; some writers leave out its '%'.
constexpr size_t BINARY_MARKER_BYTES = 4;
void skip_bare_binary_marker(ByteView t, size_t& i) {
    size_t j = i;
    while (j < t.size() && t[j] >= 0x80) ++j;
    if (j - i >= BINARY_MARKER_BYTES && j < t.size() && is_line_end(t[j])) i = j;
}

// What a body begins with at i: an object ("12 0 obj", `after` set past it), a
// cross-reference table or trailer, or anything else.
PdfToken pdf_token_at(ByteView t, size_t i, size_t& after) {
    const std::string_view rest = as_text(t.data() + i, t.size() - i);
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

// The document's first sector, as far as the reader may go: empty when it cannot be read.
ByteView read_first_sector(HitReader& reader, std::span<uint8_t, SECTOR_BYTES> bytes) {
    const uint64_t n = std::min(SECTOR_BYTES - reader.start() % SECTOR_BYTES, reader.limit());
    if (!reader.read(0, bytes.first(static_cast<size_t>(n)))) return {};
    return ByteView(bytes.data(), static_cast<size_t>(n));
}

// Moves i past the header line, the binary marker line (with or without its '%'),
// blanks and comments, to where the body begins; false when the bytes end first.
bool skip_to_body(ByteView t, size_t& i) {
    i = PDF_HEADER.size();
    while (i < t.size() && !is_line_end(t[i])) ++i;
    while (i < t.size() && is_line_end(t[i])) ++i;
    skip_bare_binary_marker(t, i);
    return skip_pdf_blanks(t, i);
}

// True when the document's first sector contradicts it: its body begins with an
// object or a cross-reference table, and a first object that holds no stream (whose
// bytes are not looked into) ends with "endobj", followed again by one of those.
bool pdf_first_sector_contradicted(ByteView t) {
    size_t i = 0;
    size_t after = 0;
    if (!skip_to_body(t, i)) return false;
    const PdfToken first = pdf_token_at(t, i, after);
    if (first != PdfToken::Object) return first == PdfToken::Other;
    // Searched as whole words (a byte-by-byte search stops at every 'e' or 's' of a
    // sector padded with them, and the first sector of every start was searched so).
    const uint8_t* object = t.data() + after;
    const size_t left = t.size() - after;
    const void* end_at = ::memmem(object, left, "endobj", 6);
    if (end_at == nullptr) return false;
    const auto end = static_cast<size_t>(static_cast<const uint8_t*>(end_at) - object);
    if (::memmem(object, std::min(left, end + 5), "stream", 6) != nullptr) return false;
    i = after + end + 6;
    return skip_pdf_blanks(t, i) && pdf_token_at(t, i, after) == PdfToken::Other;
}

// Digits of a length no file reaches, so the number never overflows.
constexpr size_t MOST_LENGTH_DIGITS = 19;

// The length of the file as written, stated by a linearized document's first
// object: a dictionary holding /Linearized and /L. None for any other document.
std::optional<uint64_t> linearized_length(ByteView t) {
    size_t i = 0;
    size_t after = 0;
    if (!skip_to_body(t, i) || pdf_token_at(t, i, after) != PdfToken::Object) return std::nullopt;
    while (after < t.size() && is_pdf_blank(t[after])) ++after;
    const std::string_view object = as_text(t.data() + after, t.size() - after);
    const size_t close = object.find(">>");
    if (!object.starts_with("<<") || close == std::string_view::npos) return std::nullopt;
    const std::string_view dictionary = object.substr(2, close - 2);
    bool linearized = false;
    std::optional<uint64_t> length;
    for (size_t key = dictionary.find('/'); key != std::string_view::npos; key = dictionary.find('/', key + 1)) {
        size_t j = key + 1;
        while (j < dictionary.size() && is_regular(static_cast<uint8_t>(dictionary[j]))) ++j;
        const std::string_view name = dictionary.substr(key + 1, j - key - 1);
        if (name == "Linearized") linearized = true;
        if (name != "L") continue;
        while (j < dictionary.size() && is_pdf_blank(static_cast<uint8_t>(dictionary[j]))) ++j;
        const size_t digits = j;
        uint64_t value = 0;
        while (j < dictionary.size() && is_digit(static_cast<uint8_t>(dictionary[j])) &&
               j - digits < MOST_LENGTH_DIGITS)
            value = value * 10 + static_cast<uint64_t>(dictionary[j++] - '0');
        if (j == digits || (j < dictionary.size() && is_regular(static_cast<uint8_t>(dictionary[j]))))
            return std::nullopt;
        length = value;
    }
    return linearized ? length : std::nullopt;
}

// Headers one document may carry inside it (attachments' first lines, updates that
// repeat the header): enough for any real file, and a bound on what a hit costs in
// free space full of them.
constexpr int INNER_HEADERS = 64;

}  // namespace

// The last %%EOF of the chain and its line end: an update appended to a file, and
// the second part of a linearized one, each follow an earlier %%EOF. The header of
// another file ends the chain, and a file cut before its %%EOF ends where the next
// one's header begins; a header that begins a stream's data, or an update that
// repeats the header, is this file's own. A linearized file states its length, and
// where a %%EOF ends there the bytes before it are the file's: the chain goes on
// past a %%EOF followed by nothing it knows while that end lies ahead, and ends as
// if it had not when no %%EOF ends at the stated length or another file's header
// comes first. An end found by searching alone may be a later file's (one written
// over this one's tail), so that file still gets its own candidate; a file whose
// own structure carried it past a header covers it. A start whose first sector is
// no PDF body is none.
CarvedLength pdf_length(HitReader& reader, SearchCursor& marks_cursor) {
    uint8_t sector[SECTOR_BYTES];
    const ByteView first_sector = read_first_sector(reader, sector);
    if (pdf_first_sector_contradicted(first_sector)) return {LengthOutcome::NotFormat, 0};
    const uint64_t bound = std::min<uint64_t>(reader.limit(), 64ULL << 20);
    // The length a linearized file states (0: none, or past the bound).
    uint64_t stated = linearized_length(first_sector).value_or(0);
    if (stated > bound) stated = 0;
    uint64_t from = PDF_HEADER.size();
    std::optional<uint64_t> end;
    int inner_headers = 0;
    // Set while the chain goes on toward the stated length: where it ended before.
    bool going_on = false;
    std::optional<uint64_t> settled_end;
    int settled_inner_headers = 0;
    while (true) {
        const auto mark = reader.find("%%EOF", from, bound, &marks_cursor, PDF_HEADER);
        if (!mark) break;
        if (reader.byte(*mark + 1) == PDF_HEADER[1]) {  // a header, not %%EOF
            if (inner_headers < INNER_HEADERS && header_opens_stream(reader, *mark)) {
                ++inner_headers;
                from = *mark + PDF_HEADER.size();
                continue;
            }
            if (!end) end = *mark;
            break;
        }
        if (going_on && *mark + 5 > stated) break;
        uint64_t after = *mark + 5;
        const auto first = reader.byte(after);
        if (first == '\r') {
            ++after;
            if (reader.byte(after) == '\n') ++after;
        } else if (first == '\n') {
            ++after;
        }
        end = std::min(after, bound);
        if (going_on && stated <= after) going_on = false;
        const WhatFollows next = what_follows_end(reader, after, bound);
        if ((next.kind == AfterEnd::Body || next.kind == AfterEnd::Stream) &&
            (!body_needs_confirming(reader, after, next) ||
             next_startxref_on_body(reader, next.at, bound, marks_cursor))) {
            from = after;
            continue;
        }
        if (next.kind == AfterEnd::Header && inner_headers < INNER_HEADERS &&
            update_repeats_header(reader, next.at, bound, marks_cursor)) {
            ++inner_headers;
            from = next.at + PDF_HEADER.size();
            continue;
        }
        if (next.kind != AfterEnd::Header && after < stated) {
            if (!going_on) {
                going_on = true;
                settled_end = end;
                settled_inner_headers = inner_headers;
            }
            from = after;
            continue;
        }
        break;
    }
    if (reader.stopped()) return length_unknown();
    if (going_on) {
        end = settled_end;
        inner_headers = settled_inner_headers;
    }
    if (inner_headers == 0) return end ? length_searched(*end) : length_unknown();
    // No end up to the bound after headers of its own: the row's default length, as
    // for any file without its end, but one that covers those headers, so their hits
    // do not walk the same stretch again.
    if (!end) return reader.search_failed() ? length_unknown() : length_found(bound);
    return length_found(*end);
}

}  // namespace vtr
