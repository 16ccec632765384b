#pragma once
// The one record codec: writes any value whose type has a field table (json_schema.h)
// with either writer, and reads it from either source (json_text_reader.h,
// json_value_reader.h). Value forms: texts as strings, integers in decimal, absent
// optionals as null, enumerations by variant name (read also from a one-key object
// holding null), lists as arrays, records as objects (read also from arrays).
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/huge_pages.h"
#include "records/json_emitter.h"
#include "records/json_schema.h"
#include "records/json_source.h"
#include "records/json_wording.h"

namespace vtr::json {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> concept IsEnumeration = requires { EnumNames<T>::names; };

template <class R>
struct SchemaInfo {
    static constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(Schema<R>::fields)>>;
    static_assert(count <= 32, "the reader tracks seen fields in 32 bits");
    static constexpr auto names = std::apply(
        [](const auto&... f) { return std::array<std::string_view, count>{f.name...}; }, Schema<R>::fields);
    static constexpr auto presence = std::apply(
        [](const auto&... f) { return std::array<Presence, count>{f.presence...}; }, Schema<R>::fields);

    static size_t index_of(std::string_view key) {
        for (size_t i = 0; i < count; ++i)
            if (names[i] == key) return i;
        return count;
    }
};

// ---------------------------------------------------------------- writing

template <bool Pretty, class T>
void write_value(Emitter<Pretty>& out, const T& value);

// Each field's key as the writer puts it, quotes and colon included ("\"id\":"),
// so that a key costs one copy.
template <bool Pretty, class R>
const std::array<std::string, SchemaInfo<R>::count>& quoted_keys() {
    static const auto keys = [] {
        std::array<std::string, SchemaInfo<R>::count> made;
        // Character by character: assigning "\"" makes GCC 12 warn falsely (-Wrestrict).
        for (size_t i = 0; i < made.size(); ++i) {
            const std::string_view name = SchemaInfo<R>::names[i];
            made[i].reserve(name.size() + 4);
            made[i].push_back('"');
            made[i].append(name.data(), name.size());
            made[i].push_back('"');
            made[i].push_back(':');
            if constexpr (Pretty) made[i].push_back(' ');
        }
        return made;
    }();
    return keys;
}

// Writes a record with every field whose value `field_writer` can take as it is
// (an exact type, not a template) written by it instead of the codec: a caller that
// makes one long list its own way (in parts, on threads) still gets every other
// byte from the one field table. A field writer with a member
// before_key(out, field name) is also told each field's name before its key is
// written, and may add members of its own there.
template <bool Pretty, class R, class FieldWriter>
void write_record_with(Emitter<Pretty>& out, const R& record, FieldWriter&& field_writer) {
    out.begin_object();
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& value) {
                if constexpr (std::is_invocable_v<FieldWriter&, Emitter<Pretty>&, decltype(value)>)
                    field_writer(out, value);
                else
                    write_value(out, value);
            };
            auto before = [&](std::string_view name) {
                if constexpr (requires { field_writer.before_key(out, name); }) field_writer.before_key(out, name);
            };
            const auto& keys = quoted_keys<Pretty, R>();
            size_t i = 0;
            ((before(SchemaInfo<R>::names[i]), out.quoted_key(keys[i]), ++i, one(record.*(f.member))), ...);
        },
        Schema<R>::fields);
    out.end_object();
}

// A field writer that takes no field: every field from the table.
struct TableFieldsOnly {};

template <bool Pretty, class R>
void write_record(Emitter<Pretty>& out, const R& record) {
    write_record_with(out, record, TableFieldsOnly{});
}

template <bool Pretty, class T>
void write_value(Emitter<Pretty>& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        out.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(value);
    } else if constexpr (IsEnumeration<T>) {
        out.string(EnumNames<T>::names[static_cast<size_t>(value)]);
    } else if constexpr (std::is_integral_v<T>) {
        out.integer(value);
    } else if constexpr (IsOptional<T>::value) {
        if (value) write_value(out, *value);
        else out.null();
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        out.begin_array();
        out.bytes(value);
        out.end_array();
    } else if constexpr (IsVector<T>::value) {
        out.begin_array();
        for (const auto& element : value) {
            if (out.failed()) break;
            out.element();
            write_value(out, element);
        }
        out.end_array();
    } else if constexpr (std::is_same_v<T, std::map<std::string, uint64_t>>) {
        out.begin_object();
        for (const auto& [key, count] : value) {
            out.text_key(key);
            out.integer(count);
        }
        out.end_object();
    } else {
        write_record(out, value);
    }
}

// ---------------------------------------------------------------- reading
// Readers return false once the source has failed; the source holds the error.

template <class Src, class T>
bool read_value(Src& in, T& value);

template <class T>
constexpr std::string_view integer_expectation() {
    if constexpr (std::is_same_v<T, uint64_t>) return EXPECT_U64;
    else if constexpr (std::is_same_v<T, uint32_t>) return EXPECT_U32;
    else if constexpr (std::is_same_v<T, uint16_t>) return EXPECT_U16;
    else if constexpr (std::is_same_v<T, uint8_t>) return EXPECT_U8;
    else {
        static_assert(std::is_same_v<T, int64_t>, "no reader for this integer type");
        return EXPECT_I64;
    }
}

template <class Src, class T>
bool read_integer(Src& in, T& value) {
    constexpr std::string_view expectation = integer_expectation<T>();
    if (in.kind() != ValueKind::Number) return in.fail_invalid_type(expectation);
    JsonNumber n;
    if (!in.read_number(n)) return false;
    switch (n.kind) {
        case JsonNumber::Kind::Float:
            return in.fail(invalid_type(found_float(n.float_value), expectation));
        case JsonNumber::Kind::Negative:
            if constexpr (std::is_unsigned_v<T>) {
                return in.fail(invalid_value(found_negative(n.negative_value), expectation));
            } else {
                value = n.negative_value;
                return true;
            }
        case JsonNumber::Kind::Unsigned:
            if (n.unsigned_value > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return in.fail(invalid_value(found_unsigned(n.unsigned_value), expectation));
            value = static_cast<T>(n.unsigned_value);
            return true;
    }
    return false;
}

template <class Failer, class E>
bool match_variant(Failer& failer, std::string_view name, E& value) {
    const auto names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            value = static_cast<E>(i);
            return true;
        }
    }
    if constexpr (requires { failer.fail_at_key(name); }) return failer.fail_at_key(unknown_variant(name, names));
    else return failer.fail(unknown_variant(name, names));
}

// A variant name as a string, or an object with the name as its only key and null.
template <class Src, class E>
bool read_enum(Src& in, E& value) {
    std::string scratch;
    std::string_view name;
    const ValueKind kind = in.kind();
    if (kind == ValueKind::String) return in.read_string_view(name, scratch) && match_variant(in, name, value);
    if (kind != ValueKind::Object) return in.fail_not_enum();
    typename Src::ObjectCursor object(in);
    if (!object.enter()) return false;
    int next = object.next_key(name);
    if (next == CURSOR_FAILED) return false;
    if (next == CURSOR_END) return in.fail(invalid_value(FOUND_MAP, EXPECT_SINGLE_KEY_MAP));
    if (!match_variant(object, name, value)) return false;
    auto&& unit = object.value();
    if (unit.kind() != ValueKind::Null) return unit.fail_invalid_type(EXPECT_UNIT);
    if (!unit.read_null()) return false;
    next = object.next_key(name);
    if (next == CURSOR_FAILED) return false;
    if (next == CURSOR_ITEM) return object.fail_at_key(invalid_value(FOUND_MAP, EXPECT_SINGLE_KEY_MAP));
    return true;
}

// A record's object form spends well over this many bytes per field (key, quotes,
// colon, value, comma), so remaining bytes / (this * fields) undercounts the records.
inline constexpr size_t MIN_BYTES_PER_FIELD = 24;

template <class Src, class T>
bool read_list(Src& in, std::vector<T>& list) {
    if (in.kind() != ValueKind::Array) return in.fail_invalid_type(EXPECT_SEQUENCE);
    typename Src::ArrayCursor array(in);
    if (!array.enter()) return false;
    list.clear();
    // A report's candidates are sized up front rather than moved through a chain of
    // regrowths; the hint never exceeds what the rest of the input can hold.
    if constexpr (std::is_same_v<T, RecoverableFile>) {
        list.reserve(array.capacity_hint(MIN_BYTES_PER_FIELD * SchemaInfo<T>::count));
        prefer_huge_pages(list.data(), list.capacity() * sizeof(T));
    }
    for (;;) {
        int next = array.next();
        if (next != CURSOR_ITEM) return next == CURSOR_END;
        auto&& element = array.value();
        if (!read_value(element, list.emplace_back())) return false;
    }
}

template <class Src, class R, size_t... I>
bool read_field_at(Src& in, R& record, size_t index, std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I && (ok = read_value(in, record.*(std::get<I>(Schema<R>::fields).member)), true)) || ...);
    return ok;
}

// Object form: keys in any order, unknown keys skipped, a repeated key refused; after
// the closing brace the first required field not seen is reported.
template <class Src, class R>
bool read_record_object(Src& in, R& record) {
    using Info = SchemaInfo<R>;
    typename Src::ObjectCursor object(in);
    if (!object.enter()) return false;
    uint32_t seen = 0;
    std::string_view key;
    for (;;) {
        int next = object.next_key(key);
        if (next == CURSOR_FAILED) return false;
        if (next == CURSOR_END) break;
        size_t index = Info::index_of(key);
        if (index == Info::count) {
            if (!object.skip_value()) return false;
            continue;
        }
        if ((seen & (uint32_t{1} << index)) != 0) return object.fail_at_key(duplicate_field(Info::names[index]));
        seen |= uint32_t{1} << index;
        auto&& value = object.value();
        if (!read_field_at(value, record, index, std::make_index_sequence<Info::count>{})) return false;
    }
    for (size_t i = 0; i < Info::count; ++i)
        if (Info::presence[i] == Presence::Required && (seen & (uint32_t{1} << i)) == 0)
            return in.fail(missing_field(Info::names[i]));
    return true;
}

template <size_t I, class Src, class Cursor, class R>
bool read_array_field(Src& in, Cursor& array, R& record) {
    constexpr auto& f = std::get<I>(Schema<R>::fields);
    int next = array.next();
    if (next == CURSOR_FAILED) return false;
    if (next == CURSOR_END) {
        if (f.presence == Presence::Defaulted) return true;
        return in.fail(invalid_length(I, struct_length_expectation(Schema<R>::name, SchemaInfo<R>::count)));
    }
    auto&& value = array.value();
    return read_value(value, record.*(f.member));
}

// Array form: the fields in order; only defaulted fields may be left out at the end.
template <class Src, class R, size_t... I>
bool read_record_array(Src& in, R& record, std::index_sequence<I...>) {
    typename Src::ArrayCursor array(in);
    if (!array.enter()) return false;
    return (read_array_field<I>(in, array, record) && ...) && array.finish_record();
}

template <class Src, class R>
bool read_record(Src& in, R& record) {
    switch (in.kind()) {
        case ValueKind::Object: return read_record_object(in, record);
        case ValueKind::Array:
            return read_record_array(in, record, std::make_index_sequence<SchemaInfo<R>::count>{});
        default: return in.fail_invalid_type(struct_expectation(Schema<R>::name));
    }
}

template <class Src, class T>
bool read_value(Src& in, T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (in.kind() != ValueKind::String) return in.fail_invalid_type(EXPECT_STRING);
        return in.read_string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in.kind() != ValueKind::Bool) return in.fail_invalid_type(EXPECT_BOOL);
        return in.read_bool(value);
    } else if constexpr (IsEnumeration<T>) {
        return read_enum(in, value);
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(in, value);
    } else if constexpr (IsOptional<T>::value) {
        if (in.kind() == ValueKind::Null) {
            value.reset();
            return in.read_null();
        }
        return read_value(in, value.emplace());
    } else if constexpr (IsVector<T>::value) {
        return read_list(in, value);
    } else {
        return read_record(in, value);
    }
}

}  // namespace vtr::json
