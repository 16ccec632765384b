#pragma once
// Reads records from a JSON value the command layer has already parsed. Same rules
// and texts as the text reader, without positions; an object here holds each key
// once, and an array with more elements than a record has fields is refused with
// "fewer elements in array".
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_source.h"
#include "util/errors.h"

namespace vtr::json {

class ValueSource {
public:
    ValueSource(const nlohmann::ordered_json& value, std::optional<RecoveryError>& error)
        : value_(&value), error_(&error) {}

    ValueKind kind() const;
    bool read_null() { return true; }
    bool read_bool(bool& value);
    bool read_number(JsonNumber& number);
    bool read_string(std::string& value);
    bool read_string_view(std::string_view& value, std::string& scratch);

    bool fail(std::string_view message);
    bool fail_invalid_type(std::string_view expectation);
    bool fail_not_enum();

    class ArrayCursor {
    public:
        explicit ArrayCursor(ValueSource& source) : source_(source) {}
        bool enter();
        int next();
        ValueSource value() { return {(*array_)[index_ - 1], *source_.error_}; }
        bool finish_record();
        size_t capacity_hint(size_t) const { return array_->size(); }

    private:
        ValueSource& source_;
        const nlohmann::ordered_json::array_t* array_ = nullptr;
        size_t index_ = 0;
    };

    class ObjectCursor {
    public:
        explicit ObjectCursor(ValueSource& source) : source_(source) {}
        bool enter();
        int next_key(std::string_view& key);
        ValueSource value() { return {(object_->begin() + static_cast<std::ptrdiff_t>(index_ - 1))->second, *source_.error_}; }
        bool skip_value() { return true; }
        bool fail_at_key(std::string_view message) { return source_.fail(message); }

    private:
        ValueSource& source_;
        const nlohmann::ordered_json::object_t* object_ = nullptr;
        size_t index_ = 0;
    };

private:
    std::string describe() const;

    const nlohmann::ordered_json* value_;
    std::optional<RecoveryError>* error_;
};

}  // namespace vtr::json
