/*
 * Pins the small helpers under util to known answers: bounds-checked little-endian reads,
 * saturating arithmetic, text conversion, hashes, CRC-32, time conversion, Result, error texts and
 * aligned mappings. The tests share no state and can run in any order. Where no published value
 * exists, a quick routine is compared with a slower one, such as the table and folded CRC sums
 * with a byte loop written here. The pseudo-random input comes from fixed seeds, so a failure
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include "util/byte_view.h"
#include "util/crc32.h"
#include "util/errors.h"
#include "util/hash.h"
#include "util/huge_pages.h"
#include "util/result.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

using namespace vtr;

TEST(ByteView, ChecksEveryReadAgainstItsBounds) {
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ByteView v(b);
    EXPECT_EQ(v.le16(0), 0x0201);
    // The view holds nine bytes, so the last start that fits is 5 for a four-byte read and 1 for
    // an eight-byte one. A start one further must give no value instead of a partial one.
    EXPECT_EQ(v.le32(5), 0x09080706u);
    EXPECT_EQ(v.le64(1), 0x0908070605040302ull);
    EXPECT_FALSE(v.le64(2).has_value());
    EXPECT_FALSE(v.le16(8).has_value());
    EXPECT_FALSE(v.u8(9).has_value());
    EXPECT_FALSE(v.slice(SIZE_MAX, 2).has_value());  // offset + length would wrap
    EXPECT_FALSE(v.slice(2, SIZE_MAX).has_value());
    EXPECT_EQ(v.le_n(0, 3), 0x030201u);
    // All nine bytes lie inside the view, so it is the width that is refused here: nine bytes do
    // not fit a 64-bit value.
    EXPECT_FALSE(v.le_n(0, 9).has_value());
    // Unlike the reads and slice, clamp shortens a request that runs over: from offset 7 two of
    // nine bytes are left. In the same way a tail that starts past the end is empty and no
    // failure.
    EXPECT_EQ(v.clamp(7, 100).size(), 2u);
    EXPECT_TRUE(v.tail(100).empty());
}

TEST(Saturating, ClampsInsteadOfWrapping) {
    // Plain 64-bit arithmetic would wrap this sum to 3, the next product (2 to the power 70) to 0
    // and the difference of 3 and 5 to a huge number.
    EXPECT_EQ(sat_add(U64_MAX - 1, 5), U64_MAX);
    EXPECT_EQ(sat_mul(1ull << 40, 1ull << 30), U64_MAX);
    EXPECT_EQ(sat_mul(4096, 3), 12288u);
    EXPECT_EQ(sat_sub(3, 5), 0u);
}

TEST(Text, Utf16ToUtf8HandlesPairsAndLoneSurrogates) {
    // "aé" + U+1F600 (surrogate pair) + lone high surrogate
    const Bytes units = {'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8};
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. The
    // last D83D has no partner and becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(utf16le_to_utf8(ByteView(units)), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // All ASCII, and ASCII after the first other unit; a trailing odd byte is no unit.
    const Bytes ascii = {'a', 0, 'b', 0, 'c'};
    EXPECT_EQ(utf16le_to_utf8(ByteView(ascii)), "ab");
    const Bytes mixed = {0xE9, 0, 'x', 0, 'y', 0};
    EXPECT_EQ(utf16le_to_utf8(ByteView(mixed)), "\xC3\xA9xy");
    EXPECT_EQ(utf16le_to_utf8(ByteView()), "");
}

TEST(Text, SanitizeReplacesEachInvalidByte) {
    struct Case { std::string in, out; };
    // Replacement goes byte by byte, not by sequence. ED A0 80 would decode to U+D800, which UTF-8
    // forbids, and gives three U+FFFD; C0 AF, a two-byte spelling of "/", gives two.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"\xC3", "\xEF\xBF\xBD"},                          // truncated sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        // Whatever the input, the result has to pass the validator, so the two functions must
        // agree on what valid means.
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
    }
}

TEST(Text, AsciiOnlyCaseFolding) {
    EXPECT_TRUE(eq_ignore_ascii_case("$UsnJrnl", "$usnjrnl"));
    // The second bytes, 89 and A9, differ by 0x20, just as ASCII cases do. Folding that flipped
    // this bit without checking for A to Z would call them equal.
    EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ: no locale folding
    EXPECT_TRUE(ends_with_ignore_ascii_case("photo.JPG", ".jpg"));
    // The width pads with leading zeros to 16 digits; hex_upper takes no width and gives just the
    // six digits the value needs.
    EXPECT_EQ(hex_lower(0xABC, 16), "0000000000000abc");
    EXPECT_EQ(hex_upper(0x100000), "100000");
}

TEST(Hash, Fnv1a64KnownValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

// The check value of the reflected CRC-32 ("123456789"), nothing, and one byte.
TEST(Crc32, KnownValues) {
    // The view borrows the text's bytes without copying them, which is enough because the sum is
    // finished before the lambda returns.
    auto crc_of = [](std::string_view text) {
        return crc32(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// Long stretches folded sixteen bytes a step, and tables eight bytes a step, give
// what a byte at a time gives: for every length around the folding's edges (64
// bytes, each multiple of 16), from unaligned starts, and for a sum continued from
// any split.
TEST(Crc32, FoldedAndTableSumsAgreeWithByteSteps) {
    Bytes bytes(1200);
    uint32_t state = 12345;
    // Bits 16 to 23 of the state are used because the low bits of such a generator, taken modulo a
    // power of two, repeat after very few steps.
    for (auto& b : bytes) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    // The slow reference. It takes a finished sum, and inverting that undoes the last inversion
    // and restores the running register, so a sum can be continued. A sum of 0 therefore starts
    // the register at all ones, and empty input gives the sum back unchanged.
    auto bytewise = [](uint32_t crc, ByteView v) {
        uint32_t c = crc ^ 0xFFFFFFFFu;
        for (size_t i = 0; i < v.size(); ++i) c = crc32_detail::TABLE[(c ^ v[i]) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    for (const size_t start : {0, 1, 7}) {
        // Lengths run from 0 up to all that is left after the start, so the empty view is covered
        // too. The asserts stop at the first mismatch, which keeps one fault from printing
        // thousands of lines.
        for (size_t n = 0; start + n <= bytes.size(); ++n) {
            const ByteView v = ByteView(bytes).clamp(start, n);
            const uint32_t expected = bytewise(0, v);
            ASSERT_EQ(crc32(v), expected) << start << " " << n;
            ASSERT_EQ(crc32_detail::update_by_table(0, v), expected) << start << " " << n;
            // A length of 100 splits into 33 and 67 bytes. Below three bytes the split is 0, so
            // the whole view is added to the sum of nothing.
            const size_t split = n / 3;
            ASSERT_EQ(crc32_update(crc32(v.clamp(0, split)), v.clamp(split, n - split)), expected) << start << " " << n;
            ASSERT_EQ(crc32_update(0xDEADBEEFu, v), bytewise(0xDEADBEEFu, v)) << start << " " << n;
        }
    }
}

// The product of two sums at run time (carry-less where the processor can) is the
// bit loop's, and combining two stretches' sums gives the sum of both.
TEST(Crc32, ProductsAndCombinationsAgreeWithTheBitLoop) {
    uint32_t state = 99;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    // Zero, all ones and a single bit at either end are values that the random pairs below would
    // hardly reach; each is paired with each, in both orders.
    const uint32_t edges[] = {0u, 1u, 1u << 31, 0xFFFFFFFFu, 0xEDB88320u};
    for (const uint32_t a : edges)
        for (const uint32_t b : edges) ASSERT_EQ(crc32_detail::multiply_now(a, b), crc32_detail::multiply(a, b));
    for (int i = 0; i < 20000; ++i) {
        // A second draw is mixed into the upper half, so the two halves of an operand do not come
        // from one state alone.
        const uint32_t a = next() ^ (next() << 16);
        const uint32_t b = next() ^ (next() << 16);
        ASSERT_EQ(crc32_detail::multiply_now(a, b), crc32_detail::multiply(a, b)) << a << " " << b;
    }
    Bytes bytes(5000);
    for (auto& b : bytes) b = static_cast<uint8_t>(next() >> 16);
    for (const size_t split : {0, 1, 63, 64, 1000, 4999, 5000}) {
        const ByteView all(bytes);
        // Combining needs the length of the second stretch, not of the first, because the first
        // sum has to be carried past that many bytes. Splits 0 and 5000 leave one side empty.
        ASSERT_EQ(crc32_combine(crc32(all.clamp(0, split)), crc32(all.clamp(split, all.size() - split)),
                                all.size() - split),
                  crc32(all))
            << split;
    }
}

TEST(Time, FiletimeConversion) {
    EXPECT_EQ(filetime_to_unix_ms(116444736000000000ull), 0);
    // A FILETIME counts 100-nanosecond steps from 1601, so zero lies long before 1970; this
    // conversion gives 0 for it, not a negative time. One millisecond is 10000 steps.
    EXPECT_EQ(filetime_to_unix_ms(0), 0);
    EXPECT_EQ(filetime_to_unix_ms(116444736000000000ull + 10000 * 1500), 1500);
}

namespace {
Result<int> parse_positive(int v) {
    if (v <= 0) return fail(RecoveryError::invalid_ntfs("not positive"));
    return v;
}
Result<int> doubled(int v) {
    // As an expression TRY gives the int on success. On failure it returns the error from doubled
    // at once, so the multiplication is not reached.
    int x = TRY(parse_positive(v));
    return x * 2;
}
Result<void> check(int v) {
    // Here the value is dropped and just the error matters, which passes from a Result<int> into a
    // Result<void>.
    TRY(parse_positive(v));
    return {};
}
}  // namespace

TEST(Result, TryPropagatesErrorsAndValues) {
    EXPECT_EQ(doubled(4).value(), 8);
    auto e = doubled(-1);
    ASSERT_FALSE(e);
    EXPECT_EQ(fmt_recovery_error(e.error()), "Invalid NTFS structure: not positive");
    EXPECT_TRUE(check(1).has_value());
    EXPECT_FALSE(check(0).has_value());
}

TEST(RecoveryError, TextsOfEveryVariant) {
    struct Case {
        RecoveryError error;
        std::string text;
    };
    // Details are printed as given: outer spaces stay, and an empty detail leaves the colon and
    // space at the end. A name added with naming comes last, after another colon, even for errors
    // that carry no detail of their own.
    const Case cases[] = {
        {RecoveryError::raw_access_unsupported(), "This operation requires Windows raw-volume scanning support"},
        {RecoveryError::admin_required(), "Administrator privileges are required to read the selected volume"},
        {RecoveryError::unsupported_file_system(), "This file system does not currently support read-only scanning"},
        {RecoveryError::volume_not_found("E:"), "Selected volume not found: E:"},
        {RecoveryError::volume_not_found(" \\\\.\\F: "), "Selected volume not found:  \\\\.\\F: "},
        {RecoveryError::invalid_ntfs(""), "Invalid NTFS structure: "},
        {RecoveryError::invalid_ntfs("boot sector is shorter than 512 bytes"),
         "Invalid NTFS structure: boot sector is shorter than 512 bytes"},
        {RecoveryError::recovery_failed("\\a.txt is not recoverable"),
         "Unable to recover requested file: \\a.txt is not recoverable"},
        {RecoveryError::output_on_source_volume(), "Recovery output cannot be written to the source volume being scanned"},
        {RecoveryError::scan_stopped(), "Scan stopped"},
        {RecoveryError::io("failed to fill whole buffer"), "I/O error: failed to fill whole buffer"},
        {RecoveryError::os(2), "I/O error: No such file or directory (os error 2)"},
        {RecoveryError::os(2).naming("/images/gone.img"), "I/O error: No such file or directory (os error 2): /images/gone.img"},
        {RecoveryError::io("failed to fill whole buffer").naming("/dev/sdb"),
         "I/O error: failed to fill whole buffer: /dev/sdb"},
        {RecoveryError::admin_required().naming("/dev/sdb"),
         "Administrator privileges are required to read the selected volume: /dev/sdb"},
        {RecoveryError::json("trailing characters", JsonPosition{1, 5}),
         "JSON error: trailing characters at line 1 column 5"},
        {RecoveryError::json("failed to write whole buffer"), "JSON error: failed to write whole buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_recovery_error(c.error), c.text);
}

// A read buffer on a mapping of its own: as long as asked for, starting on a 2 MiB
// boundary, zero-filled and writable to its last byte; a moved-from one is empty.
TEST(HugePageMapping, GivesAlignedZeroedWritableBytes) {
    EXPECT_TRUE(HugePageMapping().empty());
    // The sizes are below a page, one page, half the alignment, and 3 MiB + 5, which is a multiple
    // of neither; the span must report the size asked for, not a rounded one.
    for (const size_t bytes : {size_t{1}, size_t{4096}, size_t{1} << 20, (size_t{3} << 20) + 5}) {
        HugePageMapping mapping(bytes);
        ASSERT_FALSE(mapping.empty()) << bytes;
        const std::span<uint8_t> span = mapping.span();
        ASSERT_EQ(span.size(), bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(span.data()) % (uintptr_t{2} << 20), 0u) << bytes;
        EXPECT_TRUE(std::all_of(span.begin(), span.end(), [](uint8_t b) { return b == 0; })) << bytes;
        std::fill(span.begin(), span.end(), uint8_t{0xA5});
        EXPECT_EQ(span.back(), 0xA5) << bytes;
        // The span was taken before this move and is compared after it: moving hands over the same
        // memory, so addresses stay good as long as the new owner lives. The assignment below then
        // moves it back into the emptied object.
        HugePageMapping moved(std::move(mapping));
        EXPECT_TRUE(mapping.empty());
        EXPECT_EQ(moved.span().data(), span.data());
        mapping = std::move(moved);
        EXPECT_EQ(mapping.span().size(), bytes);
        EXPECT_TRUE(moved.empty());
    }
}
