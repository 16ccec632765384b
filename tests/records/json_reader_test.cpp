// Reading records from JSON text: accepted forms, defaults, and every error text with
// its position.
#include <gtest/gtest.h>

#include "json_test_support.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

// Runs hand-written JSON through the text reader and checks either the decoded value or the exact
// error text with its line and column. The candidate tests derive their inputs from one valid
// base, in object form through `edit` and in array form through `candidate_array`, and pass them
// to `check_cases` as a table. Expected positions are measured on the input itself with
// `at_end_of`, or written as literal columns for short texts. The remaining tests cover the
// smaller records, defaults, syntax errors, the nesting limit and string decoding. They share only
// constants, so their order does not matter.
const std::string BASE =
    R"({"id":"a","name":"n","path":"p","size":1,"state":"Deleted","quality":"Excellent","source":"Mft",)"
    R"("data_runs":[],"notes":[]})";

// BASE with `from` replaced by `to`.
std::string edit(std::string_view from, std::string_view to) {
    std::string text = BASE;
    // `from` has to occur in BASE: otherwise `find` gives npos and `replace` throws
    // std::out_of_range. If it occurs more than once, only the first occurrence changes.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The array form with the first `count` of the twenty values.
std::string candidate_array(size_t count) {
    // The position decides the field here, in the same order in which the writer emits its keys:
    // index 5 is the size, 14 the data runs, 18 the compression unit and 19 the notes. `count`
    // must not exceed 20, because the loop below indexes this table unchecked.
    const char* values[] = {R"("a")", R"("n")", R"("p")", "null", "null", "1", R"("Deleted")", R"("Excellent")",
                            R"("Mft")", "null", "null", "null", "null", "null", "[]", "null", "null", "null",
                            "null", "[]"};
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::string(values[i]);
    return text + "]";
}

struct Case {
    std::string name;
    std::string text;
    std::string outcome;    // "ok" or the full error text
};

void check_cases(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the message
    // prints the case name and its input so that a column can be counted by hand.
    for (const auto& c : cases) EXPECT_EQ(text_outcome<RecoverableFile>(c.text), c.outcome) << c.name << "\n" << c.text;
}

}  // namespace

// Errors are reported at the last byte the reader had consumed when it could decide. A missing
// field is known only at the closing brace, a duplicate at the end of the second key, and a wrong
// scalar at the end of that scalar. The long inputs are named first because both the case and its
// `at_end_of` call need the same text.
TEST(JsonReader, CandidateObjectForm) {
    const std::string no_notes = edit(R"(,"notes":[])", "");
    // The search token for this case is `"a","id"`, not `"id"`, since `at_end_of` takes the first
    // occurrence and would otherwise point at the valid first key. Here the text begins
    // `{"id":"a","id"`, so the expected column is 14.
    const std::string twice = edit(R"({"id":"a")", R"({"id":"a","id":"a")");
    const std::string unknown_keys = edit(R"("notes":[])", R"("notes":[],"cached_copy_path":"/tmp/x","extra":{"a":[1,{}]})");
    const std::string lower_state = edit("\"Deleted\"", "\"deleted\"");
    const std::string escaped_twice = edit(R"({"id":"a")", R"({"id":"a","\u0069d":"a")");
    const std::string upper_id = edit(R"({"id")", R"({"ID")");
    const std::string numeric_state = edit("\"Deleted\"", "0");
    const std::string null_state = edit("\"Deleted\"", "null");
    const std::string map_value = edit("\"Deleted\"", R"({"Deleted":1})");
    const std::string two_keys = edit("\"Deleted\"", R"({"Deleted":null,"InUse":null})");
    const std::string negative_size = edit("\"size\":1", "\"size\":-1");
    const std::string float_size = edit("\"size\":1", "\"size\":1.5");
    // This is 2^64, one above the largest u64 that the table accepts. It fails as a number out of
    // range, whereas -1 parses as an integer and is then refused for the type.
    const std::string huge_size = edit("\"size\":1", "\"size\":18446744073709551616");
    const std::string string_size = edit("\"size\":1", "\"size\":\"1\"");
    const std::string null_size = edit("\"size\":1", "\"size\":null");
    const std::string byte_256 = edit(R"("notes":[])", R"("notes":[],"resident_data":[1,256])");
    const std::string note_number = edit(R"("notes":[])", R"("notes":["x",5])");
    const std::string runs_map = edit(R"("data_runs":[])", R"("data_runs":{})");
    // Both `clusters` and `byte_len` are absent, but the error names only `clusters`, the earlier
    // field. The null `lcn` is accepted.
    const std::string run_without_clusters = edit(R"("data_runs":[])", R"("data_runs":[{"vcn":0,"lcn":null}])");
    check_cases({
        {"minimal", BASE, "ok"},
        {"created_ms -1", edit("\"size\":1", "\"size\":1,\"created_ms\":-1"), "ok"},
        {"largest u64", edit("\"size\":1", "\"size\":18446744073709551615"), "ok"},
        {"state as single-key map", edit("\"Deleted\"", R"({"Deleted":null})"), "ok"},
        {"unknown keys skipped", unknown_keys, "ok"},
        {"escaped key names its field", edit(R"({"id")", R"({"\u0069d")"), "ok"},
        {"escaped key repeats a field", escaped_twice,
         "JSON error: duplicate field `id`" + at_end_of(escaped_twice, R"("\u0069d")")},
        {"upper-case key is not the field", upper_id, "JSON error: missing field `id`" + at_end_of(upper_id, "[]}")},
        {"no notes", no_notes, "JSON error: missing field `notes`" + at_end_of(no_notes, "}")},
        {"id twice", twice, "JSON error: duplicate field `id`" + at_end_of(twice, R"("a","id")")},
        {"state lower case", lower_state,
         "JSON error: unknown variant `deleted`, expected one of `Deleted`, `InUse`, `Unknown`" +
             at_end_of(lower_state, "\"deleted\"")},
        {"state as number", numeric_state, "JSON error: expected value" + at_end_of(numeric_state, "\"state\":0")},
        {"state null", null_state, "JSON error: expected value" + at_end_of(null_state, "\"state\":n")},
        {"state map with value", map_value,
         "JSON error: invalid type: integer `1`, expected unit" + at_end_of(map_value, R"("Deleted":1)")},
        {"state map with two keys", two_keys,
         "JSON error: invalid value: map, expected map with a single key" + at_end_of(two_keys, R"("InUse")")},
        {"negative size", negative_size,
         "JSON error: invalid value: integer `-1`, expected u64" + at_end_of(negative_size, "-1")},
        {"fractional size", float_size,
         "JSON error: invalid type: floating point `1.5`, expected u64" + at_end_of(float_size, "1.5")},
        {"size beyond 64 bits", huge_size, "JSON error: number out of range" + at_end_of(huge_size, "616")},
        {"size as string", string_size,
         "JSON error: invalid type: string \"1\", expected u64" + at_end_of(string_size, "\"1\"")},
        {"size null", null_size, "JSON error: invalid type: null, expected u64" + at_end_of(null_size, "null")},
        {"byte 256", byte_256, "JSON error: invalid value: integer `256`, expected u8" + at_end_of(byte_256, "256")},
        {"note not a string", note_number,
         "JSON error: invalid type: integer `5`, expected a string" + at_end_of(note_number, "5")},
        {"runs as map", runs_map, "JSON error: invalid type: map, expected a sequence" + at_end_of(runs_map, "\"data_runs\":{")},
        {"run without clusters and byte_len", run_without_clusters,
         "JSON error: missing field `clusters`" + at_end_of(run_without_clusters, "null}")},
        {"not a record", "5", "JSON error: invalid type: integer `5`, expected struct RecoverableFile at line 1 column 1"},
    });
}

// The length in the error is the index of the first value that is missing and has no default, not
// the number of values given. With 18 values, index 18 (compression unit) defaults and index 19
// (notes) is missing, so the text says 19. With 17 values, index 17 (raw length) has no default
// and the text says 17.
TEST(JsonReader, CandidateArrayForm) {
    const std::string expectation = ", expected struct RecoverableFile with 20 elements";
    // The array closes on the last byte of a one-line text, so the text's size is the one-based
    // column of the closing bracket.
    auto at_end = [](const std::string& text) { return " at line 1 column " + std::to_string(text.size()); };
    const std::string a19 = candidate_array(19), a18 = candidate_array(18), a17 = candidate_array(17);
    // Inserts `,1` before the closing bracket. The surplus value is reported at its own first
    // byte, one column before the bracket, hence `size() - 1`.
    const std::string a21 = candidate_array(20).insert(candidate_array(20).size() - 1, ",1");
    check_cases({
        {"twenty values", candidate_array(20), "ok"},
        {"nineteen", a19, "JSON error: invalid length 19" + expectation + at_end(a19)},
        {"eighteen: compression_unit defaults, notes missing", a18, "JSON error: invalid length 19" + expectation + at_end(a18)},
        {"seventeen", a17, "JSON error: invalid length 17" + expectation + at_end(a17)},
        {"twenty-one", a21, "JSON error: trailing characters at line 1 column " + std::to_string(a21.size() - 1)},
    });
    // Both forms must give the same record: a null in the array equals a key that is left out of
    // the object.
    auto twenty = read_text<RecoverableFile>(candidate_array(20));
    ASSERT_TRUE(twenty);
    EXPECT_EQ(*twenty, *read_text<RecoverableFile>(BASE));
}

// An empty list is an engaged optional holding no bytes, while null is no value at all. The last
// check sends the empty one through the compact writer and back, so neither direction may merge
// the two.
TEST(JsonReader, ResidentDataEmptyAndAbsentStayDifferent) {
    auto empty = read_text<RecoverableFile>(edit(R"("notes":[])", R"("notes":[],"resident_data":[])"));
    auto absent = read_text<RecoverableFile>(edit(R"("notes":[])", R"("notes":[],"resident_data":null)"));
    ASSERT_TRUE(empty && absent);
    EXPECT_EQ(empty->resident_data, std::vector<uint8_t>{});
    EXPECT_FALSE(absent->resident_data.has_value());
    EXPECT_EQ(read_text<RecoverableFile>(to_json_compact(*empty))->resident_data, std::vector<uint8_t>{});
}

TEST(JsonReader, DataRunAndBootSummary) {
    // `lcn` and `byte_offset` may be left out of the object form and then read as absent.
    auto sparse = read_text<DataRun>(R"({"vcn":0,"clusters":1,"byte_len":4096})");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (DataRun{0, std::nullopt, 1, std::nullopt, 4096}));
    EXPECT_EQ(read_text<DataRun>("[3,7,1,28672,4096]").value(), (DataRun{3, 7, 1, 28672, 4096}));
    // Four values leave out `byte_len`, which has no default, so the error comes at the closing
    // bracket in column 13.
    EXPECT_EQ(text_outcome<DataRun>("[3,7,1,28672]"),
              "JSON error: invalid length 4, expected struct DataRun with 5 elements at line 1 column 13");
    EXPECT_EQ(text_outcome<DataRun>(R"({"vcn":0,"lcn":null})"), "JSON error: missing field `clusters` at line 1 column 20");

    // 256 is one above the u8 range. The error comes at the number itself, before the reader
    // reaches the later keys.
    const std::string boot = R"({"bytes_per_sector":512,"sectors_per_cluster":256,"bytes_per_cluster":4096,)"
                             R"("total_sectors":1,"mft_lcn":4,"file_record_size":1024})";
    EXPECT_EQ(text_outcome<NtfsBootSummary>(boot),
              "JSON error: invalid value: integer `256`, expected u8" + at_end_of(boot, "256"));
    const std::string no_mft = R"({"bytes_per_sector":512,"sectors_per_cluster":8,"bytes_per_cluster":4096,)"
                               R"("total_sectors":1,"file_record_size":1024})";
    EXPECT_EQ(text_outcome<NtfsBootSummary>(no_mft),
              "JSON error: missing field `mft_lcn`" + at_end_of(no_mft, "}"));
    EXPECT_EQ(text_outcome<NtfsBootSummary>("[512,8,4096,1,4]"),
              "JSON error: invalid length 5, expected struct NtfsBootSummary with 6 elements at line 1 column 16");
    // 65536 is one above the u16 range. The range error wins over the five missing fields, since
    // those are checked only when the object closes.
    EXPECT_EQ(text_outcome<NtfsBootSummary>(R"({"bytes_per_sector":65536})"),
              "JSON error: invalid value: integer `65536`, expected u16 at line 1 column 25");
}

TEST(JsonReader, VolumeAndOptionsInText) {
    // Ten values stop after the reason, so `read_offset` and `trim_enabled` take their defaults.
    // In this raw literal the backslashes are JSON escapes: the id decodes to `\\.\E:`.
    const std::string volume10 = R"(["\\\\.\\E:",null,"E:\\","NTFS",null,null,"Ssd",false,true,null])";
    auto v = read_text<VolumeInfo>(volume10);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->read_offset, 0u);
    EXPECT_FALSE(v->trim_enabled.has_value());
    EXPECT_EQ(v->id, "\\\\.\\E:");
    // Cuts off the bracket and appends three values, making thirteen for twelve fields. Values
    // eleven and twelve are valid, so the error falls on the last one.
    const std::string volume13 = volume10.substr(0, volume10.size() - 1) + ",0,null,1]";
    EXPECT_EQ(text_outcome<VolumeInfo>(volume13),
              "JSON error: trailing characters at line 1 column " + std::to_string(volume13.size() - 1));
    const std::string lower_media = R"(["a",null,"m","NTFS",null,null,"ssd",false,true,null])";
    EXPECT_EQ(text_outcome<VolumeInfo>(lower_media),
              "JSON error: unknown variant `ssd`, expected one of `Ssd`, `Hdd`, `Unknown`" +
                  at_end_of(lower_media, "\"ssd\""));

    // Six values are enough because the seventh, the full USN scan flag, defaults to false. Five
    // are not: the sixth may be null but has to be present in the array form.
    EXPECT_EQ(read_text<ScanOptions>("[true,false,true,null,5,null]").value(),
              (ScanOptions{true, false, true, std::nullopt, 5, std::nullopt, false}));
    EXPECT_EQ(text_outcome<ScanOptions>("[true,false,true,null,5,null,false,1]"),
              "JSON error: trailing characters at line 1 column 36");
    EXPECT_EQ(text_outcome<ScanOptions>("[true,false,true,null,5]"),
              "JSON error: invalid length 5, expected struct ScanOptions with 7 elements at line 1 column 24");
}

TEST(JsonReader, SyntaxErrors) {
    struct SyntaxCase {
        std::string text;
        std::string outcome;
    };
    // DataRun is only the vehicle. Array elements meet its u64 fields, while the unknown key `a`
    // takes the path that skips values. Skipping still checks syntax, as the bad escapes show, but
    // not number range: `1e999` under `a` passes and the missing `vcn` is reported, whereas under
    // `vcn` it is out of range. Columns restart after a newline, and empty input gives column 0. A
    // missing field is reported before trailing text, as `{"vcn":1}x` shows.
    const SyntaxCase cases[] = {
        {"", "JSON error: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "JSON error: EOF while parsing a value at line 2 column 1"},
        {"[1,2", "JSON error: EOF while parsing a list at line 1 column 4"},
        {"[1,2,]", "JSON error: trailing comma at line 1 column 6"},
        {"[1 2]", "JSON error: expected `,` or `]` at line 1 column 4"},
        {"[01]", "JSON error: invalid number at line 1 column 3"},
        {"[-]", "JSON error: invalid number at line 1 column 3"},
        {"[1.]", "JSON error: invalid number at line 1 column 4"},
        {"[nul]", "JSON error: expected ident at line 1 column 5"},
        {"[x]", "JSON error: expected value at line 1 column 2"},
        {"{\"a\" 1}", "JSON error: expected `:` at line 1 column 6"},
        {"{1:2}", "JSON error: key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "JSON error: trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "JSON error: expected `,` or `}` at line 1 column 8"},
        {"{\"a\":\"x", "JSON error: EOF while parsing a string at line 1 column 7"},
        {"{\"a\":\"\\q\"}", "JSON error: invalid escape at line 1 column 8"},
        {"{\"a\":\"\\u12G4\"}", "JSON error: invalid escape at line 1 column 11"},
        {"{\"a\":\"\x01\"}", "JSON error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\n\"a\":\n  [1e999]}", "JSON error: missing field `vcn` at line 3 column 10"},
        {"{\"vcn\":1e999}", "JSON error: number out of range at line 1 column 12"},
        {"{\"vcn\":1}x", "JSON error: missing field `clusters` at line 1 column 9"},
        {"[1,2,3,4,5] x", "JSON error: trailing characters at line 1 column 13"},
        {"[1,2,3,4,5] \r\n\t ", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<DataRun>(c.text), c.outcome) << c.text;
}

TEST(JsonReader, NestingLimit) {
    // The brackets sit under the unknown key `x`, so the skipping code has to count depth, and the
    // required fields come first to keep the rest of the record valid.
    auto nested = [](size_t depth) {
        return R"({"vcn":0,"clusters":0,"byte_len":0,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_EQ(text_outcome<DataRun>(nested(127)), "ok");    // 128 levels with the record's own object
    const std::string too_deep = nested(128);
    // `find` gives the zero-based index of the first closing bracket, which equals the one-based
    // column of the last opening one. That bracket opens level 129.
    EXPECT_EQ(text_outcome<DataRun>(too_deep),
              "JSON error: recursion limit exceeded at line 1 column " + std::to_string(too_deep.find(']')));
    // Typed fields stop unbounded nesting earlier than the limit does: the second bracket stands
    // where a u64 is due. In the nested vector below, two levels are legitimate and the third is
    // refused.
    EXPECT_EQ(text_outcome<DataRun>(std::string(100000, '[')),
              "JSON error: invalid type: sequence, expected u64 at line 1 column 2");
    EXPECT_EQ(text_outcome<std::vector<std::vector<std::string>>>(std::string(100000, '[')),
              "JSON error: invalid type: sequence, expected a string at line 1 column 3");
}

TEST(JsonReader, StringsDecodeEscapesAndRepairInvalidText) {
    struct StringCase {
        std::string json;
        std::string text;
    };
    const StringCase cases[] = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("x\ud800y")", "x\xEF\xBF\xBDy"},           // lone high surrogate
        {R"("\udc00")", "\xEF\xBF\xBD"},               // lone low surrogate
        {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},     // high surrogate, then no low one
        {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},        // raw invalid byte
        {"\"\xC3\xA9\\n\xE2\x82\"", "\xC3\xA9\n\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto read = read_text<std::string>(c.json);
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(*read, c.text) << c.json;
    }
}
