/*
 * Appends JSON text to a caller's string and drains that string to a file descriptor. Two tables
 * built at compile time drive it: one gives the escape class of a byte, the other its decimal
 * digits. A string is scanned once before anything is written, so text that needs neither escaping
 * nor UTF-8 repair goes out in a single copy. Emitter calls these functions and passes its buffer
 * to FdSink::flush once it has grown large enough.
 */
#include "records/json_emitter.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "util/text.h"

namespace vtr::json {
namespace {

// 0: written as is; HIGH: non-ASCII (needs the UTF-8 check); other: the escape
// letter, or 'u' for the \u00xx form.
constexpr unsigned char HIGH = 0x80;
constexpr std::array<unsigned char, 256> make_escape_table() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    for (int c = 0x80; c < 0x100; ++c) table[c] = HIGH;
    return table;
}
constexpr std::array<unsigned char, 256> ESCAPES = make_escape_table();

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    size_t run_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char escape = static_cast<char>(ESCAPES[static_cast<unsigned char>(text[i])]);
        if (escape == 0 || escape == static_cast<char>(HIGH)) continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        out += '\\';
        out += escape;
        if (escape == 'u') {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out += "00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

struct ByteNumbers {
    std::array<std::array<char, 4>, 256> digits{};    // [length, d0, d1, d2]
    constexpr ByteNumbers() {
        for (int v = 0; v < 256; ++v) {
            auto& d = digits[v];
            if (v >= 100) d = {3, char('0' + v / 100), char('0' + v / 10 % 10), char('0' + v % 10)};
            else if (v >= 10) d = {2, char('0' + v / 10), char('0' + v % 10), 0};
            else d = {1, char('0' + v), 0, 0};
        }
    }
};
constexpr ByteNumbers BYTE_NUMBERS;

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    unsigned char seen = 0;
    // The escape letters are all below 0x80, so the HIGH bit survives the OR and still tells
    // whether a non-ASCII byte was met.
    for (char c : text) seen |= ESCAPES[static_cast<unsigned char>(c)];
    out += '"';
    if (seen == 0) {
        out += text;
    } else if ((seen & HIGH) != 0 && !is_valid_utf8(text)) {
        append_escaped(out, sanitize_utf8(text));
    } else {
        append_escaped(out, text);
    }
    out += '"';
}

void append_byte_number(std::string& out, uint8_t byte) {
    const auto& d = BYTE_NUMBERS.digits[byte];
    out.push_back(d[1]);
    if (d[0] > 1) out.push_back(d[2]);
    if (d[0] > 2) out.push_back(d[3]);
}

void append_byte_numbers(std::string& out, std::span<const uint8_t> bytes) {
    // Each byte as its digits and a comma, copied as one 4-byte block from a table;
    // the last comma is dropped.
    struct Numbers {
        std::array<std::array<char, 4>, 256> text{};
        std::array<uint8_t, 256> length{};
        constexpr Numbers() {
            for (int v = 0; v < 256; ++v) {
                const auto& d = BYTE_NUMBERS.digits[v];
                length[v] = static_cast<uint8_t>(d[0] + 1);
                for (int i = 0; i < d[0]; ++i) text[v][i] = d[i + 1];
                text[v][d[0]] = ',';
            }
        }
    };
    static constexpr Numbers NUMBERS;
    // Without this return the final resize would cut off a character that was in out before the
    // call.
    if (bytes.empty()) return;
    // A plain resize: when GCC 12's resize_and_overwrite grows the string, it hands the
    // operation the new capacity instead of the size asked for.
    const size_t start = out.size();
    // Four bytes is the most a value can take (three digits and a comma), and it also gives each
    // fixed 4-byte copy room to spill past a shorter number.
    out.resize(start + 4 * bytes.size());
    char* const data = out.data();
    char* at = data + start;
    for (uint8_t b : bytes) {
        std::memcpy(at, NUMBERS.text[b].data(), 4);
        at += NUMBERS.length[b];
    }
    // For 0, 255, 7 the lengths are 2 + 4 + 2 = 8; less the last comma, 7 characters remain.
    out.resize(static_cast<size_t>(at - data) - 1);
}

// A write may take part of the buffer, so done moves on until all is out. After a failure the loop
// is skipped but the buffer is still emptied, which keeps memory bounded.
void FdSink::flush(std::string& buffer) {
    size_t done = 0;
    while (!error_ && done < buffer.size()) {
        ssize_t n = ::write(fd_, buffer.data() + done, buffer.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            error_ = RecoveryError::io("failed to write whole buffer");
        } else if (errno != EINTR) {
            error_ = RecoveryError::os(errno);
        }
    }
    buffer.clear();
}

}  // namespace vtr::json
