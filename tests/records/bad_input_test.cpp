// Hostile session files: random bytes, mutations of a real file, deep nesting, huge
// numbers and huge strings all end in the reader's error text, without a crash, a
// hang or an allocation beyond the input's size.
#include <gtest/gtest.h>

#include <random>

#include "json_test_support.h"
#include "sample_reports.h"

using namespace vtr;
using namespace vtr::testing;

namespace {

// Every outcome is a report that writes and reads back unchanged, or a Json error
// with a position.
void expect_sound_outcome(std::string_view bytes) {
    // Accepted input is compared as a value rather than as text, because bytes the reader takes
    // may differ in layout from what the writer produces.
    auto report = parse_scan_report(bytes);
    if (report) {
        EXPECT_EQ(parse_scan_report(to_json_compact(*report)).value(), *report);
    } else {
        EXPECT_EQ(report.error().kind, RecoveryErrorKind::Json);
        EXPECT_TRUE(report.error().position.has_value());
        EXPECT_FALSE(report.error().detail.empty());
    }
}

}  // namespace

TEST(BadInput, RandomBytes) {
    // The fixed seed makes mt19937_64 give the same sequence on each run, so a failing round can
    // be reproduced.
    std::mt19937_64 rng(7);
    // Holds JSON's punctuation, whitespace, digits and the letters of true, false and null, so
    // random picks sometimes form valid tokens and get past the first byte.
    const std::string alphabet = "{}[],:\"\\ 0123456789-.eEtruefalsn\n\t";
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 299, so empty input is within the range.
        std::string bytes(rng() % 300, '\0');
        const bool json_like = round % 2 == 0;
        // Odd rounds take the low byte of each draw, which brings in control bytes and invalid
        // UTF-8.
        for (char& c : bytes) c = json_like ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        expect_sound_outcome(bytes);
    }
}

TEST(BadInput, MutatedSessionFiles) {
    const std::string original = to_json_compact(sample_report(4));
    std::mt19937_64 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = original;
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            size_t at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                // Both erase and substr cut a count that passes the end, so only the start
                // position has to be in range.
                case 1: bytes.erase(at, 1 + rng() % 8); break;
                default: bytes.insert(at, original.substr(rng() % original.size(), 1 + rng() % 16)); break;
            }
            // An erase can remove the last bytes, and the next edit would then take a remainder by
            // zero. Being outside the switch, this break ends the edit loop.
            if (bytes.empty()) break;
        }
        expect_sound_outcome(bytes);
    }
}

TEST(BadInput, DeepNestingStopsAtTheLimit) {
    // The key is unknown to the report, so the depth limit has to hold for values that are merely
    // skipped as well.
    const std::string deep_unknown = R"({"x":)" + std::string(1'000'000, '[');
    EXPECT_EQ(parse_scan_report(deep_unknown).error().detail, "recursion limit exceeded");
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 200'000; ++i) s += R"({"a":)";
        return s;
    }();
    EXPECT_EQ(parse_scan_report(deep_objects).error().detail, "recursion limit exceeded");
    // The first bracket opens the report in its positional form, whose first element must be a
    // string, so the second bracket fails on type long before depth matters.
    EXPECT_EQ(parse_scan_report(std::string(1'000'000, '[')).error().detail,
              "invalid type: sequence, expected a string");
}

TEST(BadInput, HugeNumbers) {
    struct Case {
        std::string number;
        std::string message;
    };
    // The bounds differ by one: 18446744073709551616 is 2^64 and fits no integer type, while
    // 9223372036854775808 fits u64 but not i64 and so gets a different message. The lowest i64 is
    // accepted, and reading goes on until `id` is found missing. 1e-999999 underflows to 0.0 and
    // is refused for its type, not its range.
    const Case cases[] = {
        {"18446744073709551616", "number out of range"},
        {std::string(100'000, '9'), "number out of range"},
        {"-9223372036854775809", "number out of range"},
        {"1e999999999999", "number out of range"},
        {"-1e400", "number out of range"},
        {"1" + std::string(100'000, '0') + ".5", "number out of range"},
        {"1e-999999", "invalid type: floating point `0.0`, expected i64"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"-9223372036854775808", "missing field `id`"},
    };
    for (const auto& c : cases) {
        auto report = parse_scan_report(R"({"started_ms":)" + c.number + "}");
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().detail, c.message) << c.number.substr(0, 40);
    }
    // Skipped values are checked for syntax only, whatever their magnitude.
    EXPECT_EQ(parse_scan_report(R"({"extra":[1e999999, )" + std::string(5000, '9') + "]}").error().detail,
              "missing field `id`");
}

TEST(BadInput, HugeAndUnterminatedStrings) {
    // A string that claims to run on for gigabytes ends where the input ends.
    const std::string open = R"({"id":")" + std::string(64 << 20, 'a');
    auto report = parse_scan_report(open);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().detail, "EOF while parsing a string");
    EXPECT_EQ(report.error().position, (JsonPosition{1, open.size()}));

    std::string escapes = R"({"id":")";
    // Each round adds a backslash and an n, two input bytes that decode to one, so this exercises
    // the escape path instead of one plain run.
    for (int i = 0; i < 1'000'000; ++i) escapes += "\\n";
    EXPECT_EQ(parse_scan_report(escapes).error().detail, "EOF while parsing a string");

    const std::string long_key = "{\"" + std::string(8 << 20, 'k') + "\":1}";
    EXPECT_EQ(parse_scan_report(long_key).error().detail, "missing field `id`");
}
