/*
 * Reads JSON straight from a text held in memory, moving one position forward through it without
 * building a tree. kind() skips white space and classes the next value by its first byte; the
 * caller then picks the matching read, a cursor, or skip_value. Cursors share the reader's
 * position and nesting depth, so each value must be consumed before its cursor is advanced. The
 * first error is kept with its line and column, and from then on kind() reports Invalid, which
 * makes later reads fail too. After the outermost value, finish() checks that nothing but white
 * space is left.
 */
#include "records/json_text_reader.h"

#include <array>
#include <charconv>
#include <limits>

#include "records/json_wording.h"
#include "util/text.h"

namespace vtr::json {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: quote, backslash, control characters;
// non-ASCII bytes are marked so the run is checked for valid UTF-8.
constexpr unsigned char STOP = 1;
// Kept apart from STOP so that a scan can run on over non-ASCII bytes and remember in one flag
// that it met some.
constexpr unsigned char HIGH = 2;
constexpr std::array<unsigned char, 256> make_string_table() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = STOP;
    table['"'] = STOP;
    table['\\'] = STOP;
    for (int c = 0x80; c < 0x100; ++c) table[c] = HIGH;
    return table;
}
constexpr std::array<unsigned char, 256> STRING_BYTES = make_string_table();

// Gives -1 for a character that is not a hex digit; both letter cases are accepted.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number in fraction or exponent form that is beyond a double's range: true when it
// is too small (it reads as zero), false when it is too large.
bool is_underflow(std::string_view number) {
    // The grammar has been checked and from_chars has already refused the number, so a rough
    // decimal size is enough to tell the two cases apart. For 0.001e-400 it is -2 - 400 = -402,
    // too small; for 12e400 it is 2 + 400 = 402, too large.
    size_t i = number.starts_with('-') ? 1 : 0;
    int64_t magnitude = 0;    // decimal position of the first significant digit
    while (i < number.size() && number[i] == '0') ++i;
    if (i < number.size() && is_digit(number[i])) {
        while (i < number.size() && is_digit(number[i])) ++i, ++magnitude;
    } else if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] == '0'; ++i) --magnitude;
    }
    size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
        // Reading e + 1 is in bounds because the grammar demands a digit after the exponent letter
        // and its sign.
        bool negative_exponent = number[e + 1] == '-';
        int64_t exponent = 0;
        // Digits stop counting once the exponent reaches a thousand million, so a very long
        // exponent cannot overflow the 64-bit value.
        for (size_t k = e + 1; k < number.size(); ++k)
            if (is_digit(number[k]) && exponent < 1'000'000'000) exponent = exponent * 10 + (number[k] - '0');
        magnitude += negative_exponent ? -exponent : exponent;
    }
    return magnitude < 0;
}

JsonPosition position_after(std::string_view text, size_t consumed) {
    JsonPosition position{1, 0};
    size_t line_start = 0;
    for (size_t i = 0; i < consumed && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = consumed - line_start;
    return position;
}

}  // namespace

// consumed counts the bytes up to and including the offending one, so callers pass pos_ + 1 for a
// bad byte and the text size for an early end. The result is always false, which lets a reader
// fail with a single return. A later failure does not replace the first.
bool TextReader::fail_at(size_t consumed, std::string_view message) {
    if (!error_) error_ = RecoveryError::json(std::string(message), position_after(text_, consumed));
    return false;
}

void TextReader::skip_white_space() {
    while (!at_end() && is_white_space(peek())) ++pos_;
}

// Looks at one byte and consumes only white space, so it can be called repeatedly. It does not
// check the rest of the value: "nope" is classed as Null and fails when the literal is read.
ValueKind TextReader::kind() {
    skip_white_space();
    if (error_ || at_end()) return ValueKind::Invalid;
    switch (peek()) {
        case 'n': return ValueKind::Null;
        case 't':
        case 'f': return ValueKind::Bool;
        case '"': return ValueKind::String;
        case '[': return ValueKind::Array;
        case '{': return ValueKind::Object;
        default: return (peek() == '-' || is_digit(peek())) ? ValueKind::Number : ValueKind::Invalid;
    }
}

// Also serves when a value is of another kind than the one asked for, and after an earlier error,
// where fail_at leaves the first one in place.
bool TextReader::fail_value_start() {
    if (at_end()) return fail_at(text_.size(), EOF_IN_VALUE);
    return fail_at(pos_ + 1, EXPECTED_VALUE);
}

// The position moves only after the whole literal has matched. Text that breaks off, such as
// "nul", reports an early end, while a wrong letter is reported at that letter.
bool TextReader::expect_literal(std::string_view literal) {
    for (size_t i = 0; i < literal.size(); ++i) {
        if (pos_ + i >= text_.size()) return fail_at(text_.size(), EOF_IN_VALUE);
        if (text_[pos_ + i] != literal[i]) return fail_at(pos_ + i + 1, EXPECTED_IDENT);
    }
    pos_ += literal.size();
    return true;
}

bool TextReader::read_null() {
    if (kind() != ValueKind::Null) return fail_value_start();
    return expect_literal("null");
}

bool TextReader::read_bool(bool& value) {
    if (kind() != ValueKind::Bool) return fail_value_start();
    // The first letter decides the value; the rest of the word is checked by expect_literal, so
    // value may be set even when the read fails.
    value = peek() == 't';
    return expect_literal(value ? "true" : "false");
}

bool TextReader::read_number(JsonNumber& number) {
    if (kind() != ValueKind::Number) return fail_value_start();
    return scan_number(&number);
}

// JSON number grammar; with `number` set, also its value. Integers are accumulated
// exactly (never through a double); one that does not fit 64 bits, or a fraction or
// exponent form beyond the range of a double, is "number out of range".
bool TextReader::scan_number(JsonNumber* number) {
    // The caller has checked that a minus sign or a digit comes next, so this first peek is within
    // the text.
    const size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_at(text_.size(), EOF_IN_VALUE);
    uint64_t magnitude = 0;
    bool overflow = false;
    if (peek() == '0') {
        ++pos_;
        // A leading zero must stand alone, so 01 is refused at the 1.
        if (!at_end() && is_digit(peek())) return fail_at(pos_ + 1, INVALID_NUMBER);
    } else if (is_digit(peek())) {
        for (; !at_end() && is_digit(peek()); ++pos_) {
            uint64_t digit = static_cast<uint64_t>(peek() - '0');
            // Tests before multiplying: with 1844674407370955161 so far, a final 5 still fits and
            // gives the 64-bit maximum, while a 6 does not. Overflow is just noted here, because a
            // fraction or exponent may follow, and then the double is parsed from the text
            // instead.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
            magnitude = magnitude * 10 + digit;
        }
    } else {
        return fail_at(pos_ + 1, INVALID_NUMBER);
    }
    bool is_float = false;
    // At least one digit must follow a point or an exponent, so "1." and "1e+" are errors.
    auto digits = [&]() {
        if (at_end()) return fail_at(text_.size(), EOF_IN_VALUE);
        if (!is_digit(peek())) return fail_at(pos_ + 1, INVALID_NUMBER);
        while (!at_end() && is_digit(peek())) ++pos_;
        return true;
    };
    if (!at_end() && peek() == '.') {
        ++pos_;
        if (!digits()) return false;
        is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        if (!digits()) return false;
        is_float = true;
    }
    // When skipping, grammar is all that counts; a number too large to hold is passed over without
    // an error.
    if (number == nullptr) return true;
    if (is_float) {
        double value = 0;
        auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
        if (result.ec != std::errc()) {
            // from_chars leaves value unset when it fails, so a number too small for a double is
            // given its zero here, with the sign kept.
            if (!is_underflow(text_.substr(start, pos_ - start))) return fail(NUMBER_OUT_OF_RANGE);
            value = negative ? -0.0 : 0.0;
        }
        *number = {JsonNumber::Kind::Float, 0, 0, value};
        return true;
    }
    constexpr uint64_t MAGNITUDE_OF_I64_MIN = uint64_t{1} << 63;
    if (overflow || (negative && magnitude > MAGNITUDE_OF_I64_MIN)) return fail(NUMBER_OUT_OF_RANGE);
    // An integer -0 has magnitude 0 and is reported as Unsigned 0; the Negative kind is left for
    // values below zero.
    if (!negative || magnitude == 0) {
        *number = {JsonNumber::Kind::Unsigned, magnitude, 0, 0};
    } else {
        // The magnitude 2^63 has no positive int64_t form, so negating it would overflow; the
        // minimum is named directly.
        int64_t value = magnitude == MAGNITUDE_OF_I64_MIN ? std::numeric_limits<int64_t>::min()
                                                           : -static_cast<int64_t>(magnitude);
        *number = {JsonNumber::Kind::Negative, 0, value, 0};
    }
    return true;
}

// One escape after its backslash. A \u escape that is not a valid scalar value (a
// lone surrogate) becomes U+FFFD, as invalid UTF-8 does.
bool TextReader::read_escape(std::string& out) {
    if (at_end()) return fail_at(text_.size(), EOF_IN_STRING);
    char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail_at(pos_, INVALID_ESCAPE);
    }
    auto hex4 = [&](uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            if (at_end()) return fail_at(text_.size(), EOF_IN_STRING);
            int v = hex_value(peek());
            if (v < 0) return fail_at(pos_ + 1, INVALID_ESCAPE);
            unit = unit * 16 + static_cast<uint32_t>(v);
        }
        return true;
    };
    uint32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xD800 && unit < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
        size_t saved = pos_;
        pos_ += 2;
        uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low >= 0xDC00 && low < 0xE000) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            return true;
        }
        pos_ = saved;
    }
    append_utf8(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
    return true;
}

// Avoids a copy where it can: a string with no escapes and valid UTF-8 is returned as a view into
// the text. Otherwise the decoded form is built in scratch and value points there, so it stays
// good only until scratch is next changed.
bool TextReader::read_string_view(std::string_view& value, std::string& scratch) {
    if (kind() != ValueKind::String) return fail_value_start();
    const size_t start = ++pos_;
    unsigned char seen = 0;
    while (!at_end()) {
        unsigned char cls = STRING_BYTES[static_cast<unsigned char>(peek())];
        if (cls == STOP) break;
        seen |= cls;
        ++pos_;
    }
    if (at_end()) return fail_at(text_.size(), EOF_IN_STRING);
    if (peek() == '"') {
        value = text_.substr(start, pos_ - start);
        ++pos_;
        if ((seen & HIGH) != 0 && !is_valid_utf8(value)) {
            scratch = sanitize_utf8(value);
            value = scratch;
        }
        return true;
    }
    // The plain run ended at a backslash or a control character. What was read so far is copied,
    // and the rest is decoded byte by byte from the byte that stopped the scan.
    scratch.assign(text_.data() + start, pos_ - start);
    for (;;) {
        if (at_end()) return fail_at(text_.size(), EOF_IN_STRING);
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
            if (!read_escape(scratch)) return false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return fail_at(pos_, CONTROL_CHARACTER);
        } else {
            scratch += c;
        }
    }
    // Raw bytes were copied unchecked in the loop above, so validity is tested once, on the
    // finished string.
    if (!is_valid_utf8(scratch)) scratch = sanitize_utf8(scratch);
    value = scratch;
    return true;
}

bool TextReader::read_string(std::string& value) {
    std::string_view view;
    if (!read_string_view(view, value)) return false;
    // value served as the scratch buffer, so a decoded string is already in place; assigning is
    // needed just when the view points into the text.
    if (view.data() != value.data()) value.assign(view);
    return true;
}

// Checks the syntax of what it passes over, so malformed text fails even in a value nobody wants.
// It calls itself for nested values, and the depth limit in open_container bounds that recursion.
// Strings go through skip_scratch_, which leaves a key held in key_scratch_ untouched.
bool TextReader::skip_value() {
    switch (kind()) {
        case ValueKind::Null: return read_null();
        case ValueKind::Bool: {
            bool ignored = false;
            return read_bool(ignored);
        }
        case ValueKind::Number: return scan_number(nullptr);
        case ValueKind::String: {
            std::string_view ignored;
            return read_string_view(ignored, skip_scratch_);
        }
        case ValueKind::Array: {
            ArrayCursor array(*this);
            if (!array.enter()) return false;
            for (int next; (next = array.next()) != CURSOR_END;)
                if (next == CURSOR_FAILED || !skip_value()) return false;
            return true;
        }
        case ValueKind::Object: {
            ObjectCursor object(*this);
            if (!object.enter()) return false;
            std::string_view key;
            for (int next; (next = object.next_key(key)) != CURSOR_END;)
                if (next == CURSOR_FAILED || !skip_value()) return false;
            return true;
        }
        case ValueKind::Invalid: break;
    }
    return fail_value_start();
}

// Scalars are read in full first, because the message quotes the value found and a malformed one
// should report its own syntax error instead. Arrays and objects are reported at their opening
// bracket without being read. It returns false on every path.
bool TextReader::fail_invalid_type(std::string_view expectation) {
    switch (kind()) {
        case ValueKind::Null:
            if (!read_null()) return false;
            return fail(invalid_type(FOUND_NULL, expectation));
        case ValueKind::Bool: {
            bool value = false;
            if (!read_bool(value)) return false;
            return fail(invalid_type(found_bool(value), expectation));
        }
        case ValueKind::Number: {
            JsonNumber n;
            if (!read_number(n)) return false;
            if (n.kind == JsonNumber::Kind::Float) return fail(invalid_type(found_float(n.float_value), expectation));
            if (n.kind == JsonNumber::Kind::Negative) return fail(invalid_type(found_negative(n.negative_value), expectation));
            return fail(invalid_type(found_unsigned(n.unsigned_value), expectation));
        }
        case ValueKind::String: {
            std::string_view value;
            if (!read_string_view(value, skip_scratch_)) return false;
            return fail(invalid_type(found_string(value), expectation));
        }
        case ValueKind::Array: return fail_at(pos_ + 1, invalid_type(FOUND_SEQUENCE, expectation));
        case ValueKind::Object: return fail_at(pos_ + 1, invalid_type(FOUND_MAP, expectation));
        case ValueKind::Invalid: break;
    }
    return fail_value_start();
}

// Points at the first byte of the value, which is left unread.
bool TextReader::fail_not_enum() {
    if (kind() == ValueKind::Invalid) return fail_value_start();
    return fail_at(pos_ + 1, EXPECTED_VALUE);
}

// Call it after the outermost value has been read: for "{} x" it fails at the x.
bool TextReader::finish() {
    if (error_) return false;
    skip_white_space();
    if (!at_end()) return fail_at(pos_ + 1, TRAILING_CHARACTERS);
    return true;
}

// Between the items of an array or object: the closing bracket ends it; otherwise a
// comma must separate an item from the one before, and a closing bracket may not
// follow a comma.
int TextReader::next_item(bool& first, char close, std::string_view eof_message, std::string_view comma_message) {
    if (error_) return CURSOR_FAILED;
    skip_white_space();
    // The comma operator drops the false from fail_at, which as an int would equal CURSOR_END and
    // make a failure look like a normal end.
    if (at_end()) return fail_at(text_.size(), eof_message), CURSOR_FAILED;
    if (peek() == close) {
        ++pos_;
        // Undoes the increment of open_container, so depth_ counts the containers now open and not
        // all those seen.
        --depth_;
        return CURSOR_END;
    }
    if (!first) {
        if (peek() != ',') return fail_at(pos_ + 1, comma_message), CURSOR_FAILED;
        ++pos_;
        skip_white_space();
        if (at_end()) return fail_at(text_.size(), EOF_IN_VALUE), CURSOR_FAILED;
        if (peek() == close) return fail_at(pos_ + 1, TRAILING_COMMA), CURSOR_FAILED;
    }
    first = false;
    return CURSOR_ITEM;
}

bool TextReader::open_container() {
    if (error_) return false;
    // Depth 128 is still accepted and the 129th open container fails. The count is not taken back
    // then, since the error ends the reading anyway.
    if (++depth_ > MAX_NESTING) return fail_at(pos_ + 1, RECURSION_LIMIT);
    ++pos_;
    return true;
}

bool TextReader::ArrayCursor::enter() {
    if (r_.kind() != ValueKind::Array) return r_.fail_value_start();
    return r_.open_container();
}

int TextReader::ArrayCursor::next() {
    // Once the bracket has been consumed, a further call must not touch the text. In [[1],2] it
    // would otherwise go on with the outer array's comma, so a caller asking for more values than
    // the array holds just gets CURSOR_END again.
    if (ended_) return CURSOR_END;
    int next = r_.next_item(first_, ']', EOF_IN_LIST, EXPECTED_LIST_COMMA);
    ended_ = next == CURSOR_END;
    return next;
}

// Closes an array whose values were read by position, where the caller stopped after its last
// field without having seen the bracket. With two fields read, [1,2] ends normally, [1,2,3] fails
// at the 3 as trailing characters, and [1,2,] is a trailing comma.
bool TextReader::ArrayCursor::finish_record() {
    if (ended_) return true;
    if (r_.error_) return false;
    r_.skip_white_space();
    if (r_.at_end()) return r_.fail_at(r_.text_.size(), EOF_IN_LIST);
    if (r_.peek() == ']') {
        ++r_.pos_;
        --r_.depth_;
        ended_ = true;
        return true;
    }
    // Steps over the comma so that the error points at the surplus value, or reports an early end
    // if nothing follows.
    if (r_.peek() == ',') {
        ++r_.pos_;
        r_.skip_white_space();
        if (!r_.at_end() && r_.peek() == ']') return r_.fail_at(r_.pos_ + 1, TRAILING_COMMA);
    }
    if (r_.at_end()) return r_.fail_at(r_.text_.size(), EOF_IN_VALUE);
    return r_.fail_at(r_.pos_ + 1, TRAILING_CHARACTERS);
}

bool TextReader::ObjectCursor::enter() {
    if (r_.kind() != ValueKind::Object) return r_.fail_value_start();
    return r_.open_container();
}

// Reads a key and its colon and leaves the position before the value, which the caller must read
// or skip before the next call. The key may view key_scratch_, which all objects of this reader
// share, so use it before reading a nested object. There is no ended check as in ArrayCursor: stop
// calling at CURSOR_END.
int TextReader::ObjectCursor::next_key(std::string_view& key) {
    int next = r_.next_item(first_, '}', EOF_IN_OBJECT, EXPECTED_OBJECT_COMMA);
    if (next != CURSOR_ITEM) return next;
    if (r_.peek() != '"') return r_.fail_at(r_.pos_ + 1, KEY_MUST_BE_STRING), CURSOR_FAILED;
    if (!r_.read_string_view(key, r_.key_scratch_)) return CURSOR_FAILED;
    // Noted before white space and the colon are passed, so it marks the byte just after the key's
    // closing quote.
    key_end_ = r_.pos_;
    r_.skip_white_space();
    if (r_.at_end()) return r_.fail_at(r_.text_.size(), EOF_IN_OBJECT), CURSOR_FAILED;
    if (r_.peek() != ':') return r_.fail_at(r_.pos_ + 1, EXPECTED_COLON), CURSOR_FAILED;
    ++r_.pos_;
    return CURSOR_ITEM;
}

}  // namespace vtr::json
