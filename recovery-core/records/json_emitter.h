#pragma once
// The two JSON writers. Compact: no white space at all. Pretty: two-space indent, a
// line per member and element, empty containers as "[]" and "{}" on the key's line,
// no final line feed. Either streams to a file descriptor through FdSink, a buffer of
// a few hundred KB at a time, so a report of a million candidates never lives whole
// in memory as text.
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/errors.h"

namespace vtr::json {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex), everything else (slash, U+007F,
// non-ASCII) as its bytes. Invalid UTF-8 is written as U+FFFD so that every text the
// writer produces reads back.
void append_json_string(std::string& out, std::string_view text);

// Appends the decimal form of a byte: the list-of-bytes fast path.
void append_byte_number(std::string& out, uint8_t byte);

// Appends the bytes' decimal forms joined by commas ("0,255,7"), no brackets.
void append_byte_numbers(std::string& out, std::span<const uint8_t> bytes);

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

    // Before each member: its key already quoted and followed by the colon (and the
    // space of the pretty form). Record field names are plain ASCII and never need
    // escaping.
    void quoted_key(std::string_view quoted) {
        separate();
        out_.append(quoted.data(), quoted.size());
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
    // A list's elements that are all bytes, between its brackets.
    void bytes(std::span<const uint8_t> values) {
        if constexpr (Pretty) {
            for (uint8_t b : values) {
                element();
                byte(b);
            }
        } else if (!values.empty()) {
            separate();
            append_byte_numbers(out_, values);
        }
    }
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
        ++depth_;
        has_items_ &= ~top_bit();
    }
    void close(char bracket) {
        const bool had_items = (has_items_ & top_bit()) != 0;
        --depth_;
        if constexpr (Pretty) {
            if (had_items) newline();
        }
        out_.push_back(bracket);
    }
    void separate() {
        if ((has_items_ & top_bit()) != 0) out_.push_back(',');
        has_items_ |= top_bit();
        if (sink_ != nullptr && out_.size() >= FLUSH_AT) sink_->flush(out_);
        if constexpr (Pretty) newline();
    }
    // The open container's bit. Records nest a handful of levels deep at most (a
    // report, its list, a candidate, its runs, a run), far within the 64 tracked.
    uint64_t top_bit() const { return uint64_t{1} << ((depth_ - 1) & 63); }
    void newline() {
        out_.push_back('\n');
        out_.append(2 * static_cast<size_t>(depth_), ' ');
    }

    std::string& out_;
    FdSink* sink_;
    uint64_t has_items_ = 0;  // bit d: the container open at depth d + 1 has an item
    unsigned depth_ = 0;
};

}  // namespace vtr::json
