#pragma once
// A pull parser over JSON text. It reads values as the record codec asks for them,
// so it sees every key of an object (duplicates included), reads unsigned 64-bit
// integers exactly, limits nesting, and never allocates more than the input holds.
// Each failure is kept with its position (1-based line and column) and every later
// call fails; functions return false once the reader has failed.
#include <optional>
#include <string>
#include <string_view>

#include "records/json_source.h"
#include "util/errors.h"

namespace vtr::json {

class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space and classifies the next value by its first byte.
    ValueKind kind();

    bool read_null();
    bool read_bool(bool& value);
    bool read_number(JsonNumber& number);
    bool read_string(std::string& value);
    // The string's text, pointing into the input when it holds no escape, else into
    // `scratch`. Invalid UTF-8 comes back with U+FFFD in its place.
    bool read_string_view(std::string_view& value, std::string& scratch);
    bool skip_value();

    // Fails with `message` positioned at the last byte consumed.
    bool fail(std::string_view message) { return fail_at(pos_, message); }
    // "invalid type: {what the next value is}, expected {expectation}".
    bool fail_invalid_type(std::string_view expectation);
    // An enumeration value is neither a string nor an object.
    bool fail_not_enum();
    // After the document's value only white space may follow.
    bool finish();

    bool failed() const { return error_.has_value(); }
    RecoveryError take_error() { return std::move(*error_); }

    class ArrayCursor {
    public:
        explicit ArrayCursor(TextReader& reader) : r_(reader) {}
        bool enter();
        int next();
        TextReader& value() { return r_; }
        // A record read from an array: its last field was read, so the array must end.
        bool finish_record();
        // How many elements of at least `min_bytes` each the rest of the input can hold.
        size_t capacity_hint(size_t min_bytes) const { return (r_.text_.size() - r_.pos_) / min_bytes; }

    private:
        TextReader& r_;
        bool first_ = true;
        bool ended_ = false;
    };

    class ObjectCursor {
    public:
        explicit ObjectCursor(TextReader& reader) : r_(reader) {}
        bool enter();
        // Reads the next key and its colon. The key stays valid until the value is read.
        int next_key(std::string_view& key);
        TextReader& value() { return r_; }
        bool skip_value() { return r_.skip_value(); }
        // Fails positioned at the end of the key just read.
        bool fail_at_key(std::string_view message) { return r_.fail_at(key_end_, message); }

    private:
        TextReader& r_;
        bool first_ = true;
        size_t key_end_ = 0;
    };

private:
    bool fail_at(size_t consumed, std::string_view message);
    bool fail_value_start();
    bool expect_literal(std::string_view literal);
    bool scan_number(JsonNumber* number);
    bool read_escape(std::string& out);
    bool open_container();
    int next_item(bool& first, char close, std::string_view eof_message, std::string_view comma_message);
    void skip_white_space();
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    std::string_view text_;
    size_t pos_ = 0;           // bytes consumed
    size_t depth_ = 0;
    std::string skip_scratch_;
    std::string key_scratch_;
    std::optional<RecoveryError> error_;
};

}  // namespace vtr::json
