#pragma once
// The two JSON writers. Compact: no white space at all. Pretty: two-space indent, a
// line per member and element, empty containers as "[]" and "{}" on the key's line,
// no final line feed. Either streams to a file descriptor through FdSink, a buffer of
// a few hundred KB at a time, so a report of a million candidates never lives whole
// in memory as text.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"

namespace vtr::json {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex), everything else (slash, U+007F,
// non-ASCII) as its bytes. Invalid UTF-8 is written as U+FFFD so that every text the
// writer produces reads back.
void append_json_string(std::string& out, std::string_view text);

// Appends the decimal form of a byte: the list-of-bytes fast path.
void append_byte_number(std::string& out, uint8_t byte);

// A file descriptor a whole form is streamed to. The first failure is kept and
// later output is dropped.
class FdSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    // Writes the whole buffer (retrying interrupted writes) and empties it.
    void flush(std::string& buffer);
    bool failed() const { return error_.has_value(); }
    const std::optional<RecoveryError>& error() const { return error_; }

private:
    int fd_;
    std::optional<RecoveryError> error_;
};

template <bool Pretty>
class Emitter {
public:
    explicit Emitter(std::string& out, FdSink* sink = nullptr) : out_(out), sink_(sink) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Before each member: the field name, written as is (record field names are
    // plain ASCII and never need escaping).
    void key(std::string_view name) {
        separate();
        out_.push_back('"');
        out_.append(name.data(), name.size());
        out_.push_back('"');
        out_.push_back(':');
        if constexpr (Pretty) out_.push_back(' ');
    }
    // Before a member whose key is arbitrary text (map keys).
    void text_key(std::string_view name) {
        separate();
        append_json_string(out_, name);
        out_ += Pretty ? ": " : ":";
    }
    // Before each array element.
    void element() { separate(); }

    void string(std::string_view text) { append_json_string(out_, text); }
    void null() { out_.append("null", 4); }
    void boolean(bool v) {
        if (v) out_.append("true", 4);
        else out_.append("false", 5);
    }
    void byte(uint8_t v) { append_byte_number(out_, v); }
    template <class Int>
    void integer(Int v) {
        char buf[24];
        auto result = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, static_cast<size_t>(result.ptr - buf));
    }

    bool failed() const { return sink_ != nullptr && sink_->failed(); }

private:
    static constexpr size_t FLUSH_AT = 256 * 1024;

    void open(char bracket) {
        out_.push_back(bracket);
        has_items_.push_back(false);
    }
    void close(char bracket) {
        bool had_items = has_items_.back();
        has_items_.pop_back();
        if constexpr (Pretty) {
            if (had_items) newline();
        }
        out_.push_back(bracket);
    }
    void separate() {
        if (has_items_.back()) out_.push_back(',');
        has_items_.back() = true;
        if (sink_ != nullptr && out_.size() >= FLUSH_AT) sink_->flush(out_);
        if constexpr (Pretty) newline();
    }
    void newline() {
        out_.push_back('\n');
        out_.append(2 * has_items_.size(), ' ');
    }

    std::string& out_;
    FdSink* sink_;
    std::vector<bool> has_items_;
};

}  // namespace vtr::json
