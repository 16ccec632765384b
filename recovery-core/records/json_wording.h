/*
 * Holds the fixed wording and declares the functions that fill in the rest. A message is put
 * together from a found part, either a found_ result or a FOUND_ constant, and an expectation,
 * either an EXPECT_ constant or a struct_ result. The remaining constants are complete messages
 * that need no joining. All constants are views of string literals, so they stay valid for the
 * whole run.
 */
#pragma once
// The reader's error texts, in one place, so the text reader and the reader of parsed
// command arguments word every failure the same way.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vtr::json {

// What the reader found where another value belongs ("integer `5`", "string \"abc\"").
std::string found_unsigned(uint64_t value);
std::string found_negative(int64_t value);
std::string found_float(double value);
std::string found_string(std::string_view value);
std::string found_bool(bool value);
// These three are constants because the text names only the type, with no value to show. They fill
// the same `found` argument as the functions above.
inline constexpr std::string_view FOUND_NULL = "null";
inline constexpr std::string_view FOUND_SEQUENCE = "sequence";
inline constexpr std::string_view FOUND_MAP = "map";

std::string invalid_type(std::string_view found, std::string_view expectation);
// For a value of the right type that is not acceptable: found_unsigned(300) with EXPECT_U8 gives
// "invalid value: integer `300`, expected u8".
std::string invalid_value(std::string_view found, std::string_view expectation);
// Takes the bare length instead of a found_ text: 2 gives "invalid length 2, expected ...".
std::string invalid_length(uint64_t length, std::string_view expectation);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `A`, `B`, `C`" ("expected `A` or `B`" for two).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// "struct {name}" and "struct {name} with {n} elements".
std::string struct_expectation(std::string_view record);
// Meant to follow "expected " in invalid_length; the word "elements" stays plural even for a count
// of 1.
std::string struct_length_expectation(std::string_view record, size_t field_count);

// Expectations are fragments placed right after "expected ", so they carry no capital letter,
// prefix or closing punctuation.
inline constexpr std::string_view EXPECT_U64 = "u64";
inline constexpr std::string_view EXPECT_U32 = "u32";
inline constexpr std::string_view EXPECT_U16 = "u16";
inline constexpr std::string_view EXPECT_U8 = "u8";
inline constexpr std::string_view EXPECT_I64 = "i64";
inline constexpr std::string_view EXPECT_BOOL = "a boolean";
inline constexpr std::string_view EXPECT_STRING = "a string";
inline constexpr std::string_view EXPECT_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECT_ENUM = "string or map";
inline constexpr std::string_view EXPECT_SINGLE_KEY_MAP = "map with a single key";
inline constexpr std::string_view EXPECT_UNIT = "unit";
// Used when an array still has elements after a record's last field was read.
inline constexpr std::string_view EXPECT_FEWER_ELEMENTS = "fewer elements in array";

// From here on each text stands alone and is not passed through invalid_type or its siblings.
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";
inline constexpr std::string_view EOF_IN_VALUE = "EOF while parsing a value";
// End of input has its own text per construct, so the message tells which one was left open.
inline constexpr std::string_view EOF_IN_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_IN_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_IN_STRING = "EOF while parsing a string";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace vtr::json
