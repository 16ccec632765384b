/*
 * Builds the variable parts of the reader's error texts. The found_ functions describe the
 * offending value, and invalid_type and invalid_value join such a description to an expectation.
 * The functions keep no state and return new strings, so the views passed in need to live only for
 * the call.
 */
#include "records/json_wording.h"

#include <charconv>
#include <cmath>

#include "records/json_emitter.h"

namespace vtr::json {

// Unsigned and negative values have separate functions because neither 64-bit type covers both
// ranges: 18446744073709551615 does not fit int64_t.
std::string found_unsigned(uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_negative(int64_t value) { return "integer `" + std::to_string(value) + "`"; }

// Shortest text that reads back to the same double, always with a decimal point or
// an exponent so it cannot be taken for an integer ("5.0", "2.5", "1e+20").
std::string found_float(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // If to_chars failed, the range is empty and so is the text.
    std::string text(buf, ec == std::errc() ? end : buf);
    // 5.0 is formatted as "5" and gets ".0", while 1e20 already has its "e". Infinity and NaN are
    // left out, or they would read "inf.0" and "nan.0".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return "floating point `" + text + "`";
}

std::string found_string(std::string_view value) {
    std::string text = "string ";
    // The surrounding quotes come from append_json_string, so none are added here.
    append_json_string(text, value);
    return text;
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expectation) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expectation);
}

std::string invalid_value(std::string_view found, std::string_view expectation) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expectation);
}

std::string invalid_length(uint64_t length, std::string_view expectation) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expectation);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string text = "unknown variant `" + std::string(name) + "`, expected ";
    // Exactly two names use "or"; any other count takes the list form, so a single name reads
    // "expected one of `A`".
    if (variants.size() == 2) return text + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    text += "one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`";
        text += variants[i];
        text += "`";
    }
    return text;
}

std::string struct_expectation(std::string_view record) { return "struct " + std::string(record); }

std::string struct_length_expectation(std::string_view record, size_t field_count) {
    return "struct " + std::string(record) + " with " + std::to_string(field_count) + " elements";
}

}  // namespace vtr::json
