// Reading command arguments that arrive as parsed JSON values: the option, volume and
// filter records and the scalar argument types, with the reader's messages.
#include <gtest/gtest.h>

#include "json_test_support.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

struct Case {
    std::string json;
    std::string outcome;    // "ok" or the reader's message
};

// Templated on the reader because each one returns a different record type; all that is needed is
// a result that tests true on success and otherwise carries an error.
template <class Reader>
void check(Reader reader, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The library parses the text first, so each case must be well-formed JSON; what is tested
        // is how the reader treats the parsed value. The ordered type keeps object keys as
        // written, where the default one sorts them.
        auto result = reader(nlohmann::ordered_json::parse(c.json));
        EXPECT_EQ(result ? std::string("ok") : result.error().detail, c.outcome) << c.json;
        if (!result) {
            EXPECT_EQ(result.error().kind, RecoveryErrorKind::Json);
            // A parsed value no longer knows where it stood in the text, so these errors carry no
            // line or column, unlike those from reading a session file.
            EXPECT_FALSE(result.error().position.has_value());
        }
    }
}

// Left without its closing brace so that a case can append either the brace alone or further
// fields and then the brace. It holds the fields a volume cannot do without.
const std::string VOLUME_OBJECT =
    R"({"id":"img.bin","mount_point":"img.bin","fs_type":"NTFS","media_kind":"Unknown","is_system":false,)"
    R"("is_read_only_scan_supported":true)";

}  // namespace

TEST(ArgumentReader, ScanOptions) {
    // Keys must match exactly: metadataScan is an unknown key and is ignored. With several fields
    // missing, the first in declared order is named. full_usn_scan may be left out but not be
    // null, while the three limits accept null. 1e3 is refused for a u64 even though it is whole,
    // because an exponent makes it a floating-point number. In array form only the seventh element
    // may be dropped, so 6 and 7 elements pass while 5 and 8 are refused.
    check(read_scan_options, {
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true})", "ok"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"metadataScan":false})", "ok"},
        {R"({"metadata_scan":1,"raw_mft_scan":false,"signature_scan":true})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"metadata_scan":"true","raw_mft_scan":false,"signature_scan":true})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"metadata_scan":null,"raw_mft_scan":false,"signature_scan":true})", "invalid type: null, expected a boolean"},
        {R"({"raw_mft_scan":false})", "missing field `metadata_scan`"},
        {R"({"metadata_scan":true,"raw_mft_scan":false})", "missing field `signature_scan`"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":1e3})",
         "invalid type: floating point `1000.0`, expected u64"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":"5"})",
         "invalid type: string \"5\", expected u64"},
        {R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"full_usn_scan":null})",
         "invalid type: null, expected a boolean"},
        {"[true,false,false,null,null,null]", "ok"},
        {"[true,false,false,null,null,null,true]", "ok"},
        {"[true,false,false,null,null]", "invalid length 5, expected struct ScanOptions with 7 elements"},
        {"[true,false,false,null,null,null,true,1]", "invalid length 8, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct ScanOptions"},
        {"\"x\"", "invalid type: string \"x\", expected struct ScanOptions"},
        {"5", "invalid type: integer `5`, expected struct ScanOptions"},
    });

    // The omitted fields take their defaults: no value for each limit and false for full_usn_scan.
    // Written back, they appear explicitly, the limits as null, so the output has all seven keys
    // although the input had three.
    auto three = read_scan_options(nlohmann::ordered_json::parse(R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true})"));
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, (ScanOptions{true, false, true, std::nullopt, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(to_json_compact(*three),
              R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":null,)"
              R"("max_raw_mft_bytes":null,"max_signature_bytes":null,"full_usn_scan":false})");
    // A limit of 0 must stay distinct from an absent one, and the largest u64 must arrive exactly,
    // which it would not if it passed through a double.
    auto zero = read_scan_options(nlohmann::ordered_json::parse(
        R"({"metadata_scan":true,"raw_mft_scan":false,"signature_scan":true,"max_mft_records":0,"max_signature_bytes":18446744073709551615})"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->max_mft_records, 0u);
    EXPECT_EQ(zero->max_signature_bytes, 18446744073709551615ull);
}

TEST(ArgumentReader, VolumeInfo) {
    // label and total_bytes may be missing or null, and the key Label is ignored because of its
    // capital. read_offset may be missing but not null. media_kind is taken by name, never by
    // number. In array form the first ten elements are required, even where they are null, and the
    // last two may be dropped, so lengths 10 to 12 pass while 9 and 13 are refused.
    check(read_volume_info, {
        {VOLUME_OBJECT + "}", "ok"},
        {VOLUME_OBJECT + R"(,"label":null,"total_bytes":null,"Label":5})", "ok"},
        {R"({"id":"img.bin","mount_point":"img.bin","fs_type":"NTFS","media_kind":"Unknown","is_read_only_scan_supported":true})",
         "missing field `is_system`"},
        {R"({"mount_point":"x"})", "missing field `id`"},
        {VOLUME_OBJECT + R"(,"read_offset":-1})", "invalid value: integer `-1`, expected u64"},
        {VOLUME_OBJECT + R"(,"read_offset":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {VOLUME_OBJECT + R"(,"read_offset":null})", "invalid type: null, expected u64"},
        {VOLUME_OBJECT + R"(,"trim_enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"id":"a","mount_point":"a","fs_type":"NTFS","media_kind":"ssd","is_system":false,"is_read_only_scan_supported":true})",
         "unknown variant `ssd`, expected one of `Ssd`, `Hdd`, `Unknown`"},
        {R"({"id":"a","mount_point":"a","fs_type":"NTFS","media_kind":2,"is_system":false,"is_read_only_scan_supported":true})",
         "invalid type: integer `2`, expected string or map"},
        {R"({"id":"a","mount_point":"a","fs_type":"NTFS","media_kind":null,"is_system":false,"is_read_only_scan_supported":true})",
         "invalid type: null, expected string or map"},
        {R"(["a",null,"a","NTFS",null,null,"Ssd",false,true,null])", "ok"},
        {R"(["a",null,"a","NTFS",null,null,"Ssd",false,true,null,0])", "ok"},
        {R"(["a",null,"a","NTFS",null,null,"Ssd",false,true,null,0,true])", "ok"},
        {R"(["a",null,"a","NTFS",null,null,"Ssd",false,true])", "invalid length 9, expected struct VolumeInfo with 12 elements"},
        {R"(["a",null,"a","NTFS",null,null,"Ssd",false,true,null,0,true,1])",
         "invalid length 13, expected fewer elements in array"},
    });
    // Leaving out read_offset gives 0, whereas trim_enabled and label stay without a value, so
    // unknown can be told apart from false or empty text.
    auto v = read_volume_info(nlohmann::ordered_json::parse(VOLUME_OBJECT + "}"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->read_offset, 0u);
    EXPECT_FALSE(v->trim_enabled.has_value());
    EXPECT_FALSE(v->label.has_value());
    // Here media_kind sits inside an array and uses the map form, so the two alternative notations
    // are read together. The last three elements are reason, read_offset and trim_enabled.
    auto with_map_enum = read_volume_info(nlohmann::ordered_json::parse(
        R"(["a",null,"a","NTFS",1,null,{"Hdd":null},false,true,"r",512,false])"));
    ASSERT_TRUE(with_map_enum);
    EXPECT_EQ(with_map_enum->media_kind, StorageMediaKind::Hdd);
    EXPECT_EQ(with_map_enum->read_offset, 512u);
    // An empty optional does not compare equal to false, so this passes only when the value was
    // really read.
    EXPECT_EQ(with_map_enum->trim_enabled, false);
    EXPECT_EQ(with_map_enum->reason, "r");
}

TEST(ArgumentReader, Filters) {
    const std::string quality_names = "expected one of `Excellent`, `Partial`, `OverwrittenRisk`, `Unsupported`";
    // Each field may be missing or null in object form, so {} is a valid filter, and camel-case
    // keys such as sortBy are ignored whatever their value. The array form has no such leniency:
    // all eight elements must be there, so 7 and 9 are refused. A variant in map form needs
    // exactly one key, and that key's value must be null.
    check(read_result_page_filter, {
        {"{}", "ok"},
        {R"({"query":null,"quality":null,"source":null,"category":null,"directory":null,"view_mode":null,"sort_by":null,"sort_dir":null})", "ok"},
        {R"({"Query":5,"sortBy":5,"viewMode":[]})", "ok"},
        {R"({"quality":"excellent"})", "unknown variant `excellent`, " + quality_names},
        {R"({"quality":"Best"})", "unknown variant `Best`, " + quality_names},
        {R"({"quality":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"source":{"Signature":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"source":{"Signature":null,"Mft":null}})", "invalid value: map, expected map with a single key"},
        {R"({"source":{}})", "invalid value: map, expected map with a single key"},
        {R"({"query":5})", "invalid type: integer `5`, expected a string"},
        {R"({"query":true})", "invalid type: boolean `true`, expected a string"},
        {"[null,null,null,null,null,null,null,null]", "ok"},
        {"[null,null,null,null,null,null,null]", "invalid length 7, expected struct ResultPageFilter with 8 elements"},
        {"[null,null,null,null,null,null,null,null,null]", "invalid length 9, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct ResultPageFilter"},
        {"\"all\"", "invalid type: string \"all\", expected struct ResultPageFilter"},
        {"3", "invalid type: integer `3`, expected struct ResultPageFilter"},
    });
    // The same rules hold for the smaller record: three elements exactly in array form, and a
    // source name with the wrong case is answered with the full list of sources.
    check(read_filter_options, {
        {"[null,null,null]", "ok"},
        {"[null,null]", "invalid length 2, expected struct FilterOptions with 3 elements"},
        {"[null,null,null,null]", "invalid length 4, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct FilterOptions"},
        {R"({"source":"signature"})",
         "unknown variant `signature`, expected one of `Mft`, `MftCarved`, `RecycleBin`, `NtfsIndex`, `NtfsUsn`, "
         "`NtfsMftSlack`, `NtfsLogFile`, `RecentShortcut`, `FatDirectory`, `ExFatDirectory`, `ExtDirectory`, "
         "`Signature`, `LiveCopy`, `ShadowCopy`, `AppArtifact`"},
    });

    // An empty object must equal a default-built filter, so a caller that sends no fields gets the
    // same filter as code that sets none.
    EXPECT_EQ(read_result_page_filter(nlohmann::ordered_json::parse("{}")).value(), ResultPageFilter{});
    // Mixes the two notations for variants, with quality as a map and source as a string. The
    // empty query has to stay an empty string instead of becoming absent, and DESC keeps its
    // capitals because the reader stores sort_dir as given.
    auto full = read_result_page_filter(nlohmann::ordered_json::parse(
        R"({"query":"","quality":{"Partial":null},"source":"Signature","category":"Image","directory":"\\A",)"
        R"("view_mode":"directory","sort_by":"size","sort_dir":"DESC"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->query, "");
    EXPECT_EQ(full->quality, RecoveryQuality::Partial);
    EXPECT_EQ(full->source, DiscoverySource::Signature);
    EXPECT_EQ(full->sort_dir, "DESC");
    // Array elements fill the fields in declared order, and the null in third place leaves that
    // field without a value.
    auto positional = read_filter_options(nlohmann::ordered_json::parse(R"(["x","Unsupported",null])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(*positional, (FilterOptions{"x", RecoveryQuality::Unsupported, std::nullopt}));
}

TEST(ArgumentReader, ScalarArguments) {
    // 5.0 is refused although it is whole, since the type of the parsed number decides and not its
    // value. 18446744073709551616 is one above the u64 maximum; the JSON library has already
    // turned it into a double, so the message speaks of a floating-point number, where the session
    // file reader reports a number out of range.
    check(read_u64_argument, {
        {"0", "ok"},
        {"18446744073709551615", "ok"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"2.5", "invalid type: floating point `2.5`, expected u64"},
        {"5.0", "invalid type: floating point `5.0`, expected u64"},
        {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"\"5\"", "invalid type: string \"5\", expected u64"},
        {"null", "invalid type: null, expected u64"},
        {"[]", "invalid type: sequence, expected u64"},
        {"{}", "invalid type: map, expected u64"},
    });
    // Nothing is converted: a number is not turned into its digits and null does not become an
    // empty string.
    check(read_text_argument, {
        {"\"scan-1\"", "ok"},
        {"5", "invalid type: integer `5`, expected a string"},
        {"null", "invalid type: null, expected a string"},
    });
    // One element of the wrong type refuses the whole list, and the message describes that
    // element. A bare string is not taken as a list of one, while an empty list is accepted.
    check(read_text_list_argument, {
        {"[]", "ok"},
        {R"(["a","b"])", "ok"},
        {R"(["a",1])", "invalid type: integer `1`, expected a string"},
        {R"("a")", "invalid type: string \"a\", expected a sequence"},
    });
    // check only sees that reading succeeded, so the values themselves are compared here: the u64
    // maximum without rounding, then the list with its order kept.
    EXPECT_EQ(read_u64_argument(nlohmann::ordered_json::parse("18446744073709551615")).value(), 18446744073709551615ull);
    EXPECT_EQ(read_text_list_argument(nlohmann::ordered_json::parse(R"(["a","b"])")).value(),
              (std::vector<std::string>{"a", "b"}));
    // A value built in code may hold invalid UTF-8; what enters the record is repaired.
    EXPECT_EQ(read_text_argument(nlohmann::ordered_json("a\xFF")).value(), "a\xEF\xBF\xBD");
}
