#pragma once
// Text helpers: UTF-16LE on-disk names to UTF-8, repair of invalid UTF-8, ASCII-only
// case folding (names are compared case-insensitively in ASCII only, never by locale).
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_view.h"

namespace vtr {

// Decodes UTF-16LE code units; unpaired surrogates become U+FFFD. An odd trailing
// byte is ignored.
std::string utf16le_to_utf8(ByteView units);

// Replaces every invalid UTF-8 sequence with U+FFFD, so text that enters a record
// (names from damaged file systems, Linux paths) always writes and reads back.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void append_utf8(std::string& out, uint32_t code_point);

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string ascii_lower(std::string_view text);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// Lower-case hexadecimal of v, at least `width` digits.
std::string hex_lower(uint64_t v, int width = 0);
std::string hex_upper(uint64_t v, int width = 0);

}  // namespace vtr
