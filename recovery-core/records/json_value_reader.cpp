/*
 * Walks an already parsed ordered_json tree and answers the same kinds of calls as the text
 * reader. A ValueSource points at one node; kind() classifies it, the matching read extracts it,
 * and a cursor's value() makes a new ValueSource for the current child. Sources made this way
 * share one error slot, so a failure deep in the tree shows at the top. Tree and slot are borrowed
 * and must outlive every source, cursor and view.
 */
#include "records/json_value_reader.h"

#include "records/json_wording.h"
#include "util/text.h"

namespace vtr::json {

using nlohmann::ordered_json;

// The three number storage types collapse into Number here, and read_number tells them apart
// again. Binary and discarded nodes end up as Invalid.
ValueKind ValueSource::kind() const {
    switch (value_->type()) {
        case ordered_json::value_t::null: return ValueKind::Null;
        case ordered_json::value_t::boolean: return ValueKind::Bool;
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
        case ordered_json::value_t::number_float: return ValueKind::Number;
        case ordered_json::value_t::string: return ValueKind::String;
        case ordered_json::value_t::array: return ValueKind::Array;
        case ordered_json::value_t::object: return ValueKind::Object;
        default: return ValueKind::Invalid;
    }
}

std::string ValueSource::describe() const {
    switch (value_->type()) {
        case ordered_json::value_t::boolean: return found_bool(value_->get<bool>());
        case ordered_json::value_t::number_integer: {
            auto v = value_->get<int64_t>();
            return v < 0 ? found_negative(v) : found_unsigned(static_cast<uint64_t>(v));
        }
        case ordered_json::value_t::number_unsigned: return found_unsigned(value_->get<uint64_t>());
        case ordered_json::value_t::number_float: return found_float(value_->get<double>());
        case ordered_json::value_t::string: return found_string(value_->get_ref<const std::string&>());
        case ordered_json::value_t::array: return std::string(FOUND_SEQUENCE);
        case ordered_json::value_t::object: return std::string(FOUND_MAP);
        case ordered_json::value_t::binary: return "byte array";
        default: return std::string(FOUND_NULL);
    }
}

bool ValueSource::fail(std::string_view message) {
    // The first failure is kept; later ones, raised while callers unwind, must not replace it.
    if (!*error_) *error_ = RecoveryError::json(std::string(message));
    return false;
}

bool ValueSource::fail_invalid_type(std::string_view expectation) { return fail(invalid_type(describe(), expectation)); }

bool ValueSource::fail_not_enum() { return fail_invalid_type(EXPECT_ENUM); }

// Check kind() first: on a node of another type, get and get_ref throw nlohmann's type_error
// instead of filling the error slot. The same holds for the other reads and for enter().
bool ValueSource::read_bool(bool& value) {
    value = value_->get<bool>();
    return true;
}

bool ValueSource::read_number(JsonNumber& number) {
    switch (value_->type()) {
        case ordered_json::value_t::number_unsigned:
            number = {JsonNumber::Kind::Unsigned, value_->get<uint64_t>(), 0, 0};
            return true;
        case ordered_json::value_t::number_integer: {
            auto v = value_->get<int64_t>();
            // A signed node may hold zero or more, for example when built from a C++ int. Such a 5
            // becomes Unsigned, so Negative is used only below zero.
            if (v >= 0) number = {JsonNumber::Kind::Unsigned, static_cast<uint64_t>(v), 0, 0};
            else number = {JsonNumber::Kind::Negative, 0, v, 0};
            return true;
        }
        default:
            number = {JsonNumber::Kind::Float, 0, 0, value_->get<double>()};
            return true;
    }
}

// The view points into the JSON node or into `scratch`, so it lasts only while that string stays
// unchanged.
bool ValueSource::read_string_view(std::string_view& value, std::string& scratch) {
    const auto& text = value_->get_ref<const std::string&>();
    if (is_valid_utf8(text)) {
        value = text;
    } else {
        scratch = sanitize_utf8(text);
        value = scratch;
    }
    return true;
}

bool ValueSource::read_string(std::string& value) {
    const auto& text = value_->get_ref<const std::string&>();
    value = is_valid_utf8(text) ? text : sanitize_utf8(text);
    return true;
}

bool ValueSource::ArrayCursor::enter() {
    array_ = &source_.value_->get_ref<const ordered_json::array_t&>();
    return true;
}

int ValueSource::ArrayCursor::next() {
    if (index_ >= array_->size()) return CURSOR_END;
    // index_ is now one past the current element, and value() reads index_ - 1. Calling value()
    // before next() has returned CURSOR_ITEM would index out of bounds.
    ++index_;
    return CURSOR_ITEM;
}

bool ValueSource::ArrayCursor::finish_record() {
    if (index_ >= array_->size()) return true;
    // Reports the full array length, not the number read: five elements with three consumed give
    // "invalid length 5, expected fewer elements in array".
    return source_.fail(invalid_length(array_->size(), EXPECT_FEWER_ELEMENTS));
}

bool ValueSource::ObjectCursor::enter() {
    object_ = &source_.value_->get_ref<const ordered_json::object_t&>();
    return true;
}

int ValueSource::ObjectCursor::next_key(std::string_view& key) {
    if (index_ >= object_->size()) return CURSOR_END;
    // An ordered_json object is a vector of pairs, so this step is constant time and keys come in
    // stored order. The key is a view into the object.
    key = (object_->begin() + static_cast<std::ptrdiff_t>(index_))->first;
    ++index_;
    return CURSOR_ITEM;
}

}  // namespace vtr::json
