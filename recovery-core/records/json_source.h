#pragma once
// What both JSON readers (session-file text, parsed command arguments) offer the
// record codec: the kind of the next value, scalar reads, cursors over arrays and
// objects, and failures worded the same way.
#include <cstddef>
#include <cstdint>

namespace vtr::json {

enum class ValueKind : uint8_t { Null, Bool, Number, String, Array, Object, Invalid };

struct JsonNumber {
    enum class Kind : uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    uint64_t unsigned_value = 0;    // Kind::Unsigned
    int64_t negative_value = 0;     // Kind::Negative
    double float_value = 0;         // Kind::Float: written with a fraction or an exponent
};

// Arrays and objects nested deeper than this fail with "recursion limit exceeded".
inline constexpr size_t MAX_NESTING = 128;

// Results of the cursors' next(): an element or key follows, the container ended, or
// the reader failed (its error is set).
inline constexpr int CURSOR_ITEM = 1;
inline constexpr int CURSOR_END = 0;
inline constexpr int CURSOR_FAILED = -1;

}  // namespace vtr::json
