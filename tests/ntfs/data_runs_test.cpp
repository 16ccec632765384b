/*
 * Checks the decoding of NTFS mapping pairs into data runs, the reading of resident values, and
 * the byte, UTF-16 and file name helpers. attribute_with_pairs() puts hex-written pairs behind a
 * non-resident header, and located() and sparse() build the runs expected from them. Damaged pairs
 * must give an error, while well-formed pairs with huge numbers decode with saturated byte values.
 */
#include <gtest/gtest.h>

#include "ntfs/byte_readers.h"
#include "ntfs/data_runs.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::hex_bytes;
using vtr::gen::put16;
using vtr::gen::put32;
using vtr::gen::put64;

namespace {

// A non-resident attribute header at offset 0 with the mapping pairs at 64.
Bytes attribute_with_pairs(const Bytes& pairs, uint64_t starting_vcn = 0) {
    Bytes a(64, 0);
    put32(a, 0, 0x80);
    put64(a, 16, starting_vcn);
    // The mapping pairs offset; the fields at 40 and 48 are the allocated and real sizes, which
    // the tests expect back unchanged.
    put16(a, 32, 64);
    put64(a, 40, 8192);
    put64(a, 48, 5000);
    a.insert(a.end(), pairs.begin(), pairs.end());
    return a;
}

// The default of 4096 matches the 512-byte sectors and 8 sectors per cluster that most tests pass
// to the decoder.
DataRun located(uint64_t vcn, uint64_t lcn, uint64_t clusters, uint64_t cluster = 4096) {
    return DataRun{vcn, lcn, clusters, lcn * cluster, clusters * cluster};
}
DataRun sparse(uint64_t vcn, uint64_t clusters, uint64_t cluster = 4096) {
    return DataRun{vcn, std::nullopt, clusters, std::nullopt, clusters * cluster};
}

}  // namespace

TEST(DataRuns, DecodesRelativeOffsetsSparseRunsAndNegativeBases) {
    struct Case { const char* name; const char* pairs; uint64_t start_vcn; std::vector<DataRun> runs; };
    // In a header byte the low digit is the width of the length and the high digit the width of
    // the signed offset, relative to the last located run. In the second case 21 10 00 01 gives 16
    // clusters at 256, then 11 08 F0 gives 8 at 256 - 16 = 240. 01 10 has no offset and is sparse,
    // so 11 02 10 counts from 240 and lands at 256. In the third, 5 - 16 = -11 is sparse, yet the
    // base stays -11 and +32 leads to 21.
    const Case cases[] = {
        {"single run", "21 10 00 01 00", 0, {located(0, 256, 16)}},
        {"negative delta then sparse keeps the base", "21 10 00 01 11 08 F0 01 10 11 02 10 00", 7,
         {located(7, 256, 16), located(23, 240, 8), sparse(31, 16), located(47, 256, 2)}},
        {"below zero is sparse, back above is located again", "11 02 05 11 03 F0 11 04 20 00", 0,
         {located(0, 5, 2), sparse(2, 3), located(5, 21, 4)}},
        {"widest fields", "88 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00", 0, {located(0, 2, 1)}},
        {"runs to the buffer end without a 0 byte", "11 01 02", 0, {located(0, 2, 1)}},
        {"zero-cluster runs are kept", "11 00 02 00", 0, {located(0, 2, 0)}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_data_runs(attribute_with_pairs(hex_bytes(c.pairs), c.start_vcn), 0, 512, 8);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().detail;
        EXPECT_EQ(decoded->runs, c.runs) << c.name;
        EXPECT_EQ(decoded->real_size, 5000u);
        EXPECT_EQ(decoded->allocated_size, 8192u);
    }
}

TEST(DataRuns, ClustersAbove64KiBUseTheExponentEncoding) {
    // 0xF4: 2^12 sectors of 512 bytes, 2 MiB clusters.
    const auto decoded = decode_data_runs(attribute_with_pairs(hex_bytes("11 03 05 00")), 0, 512, 0xF4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->runs, (std::vector<DataRun>{located(0, 5, 3, 2u << 20)}));
}

TEST(DataRuns, HostileMappingPairsFailOrSaturate) {
    // 90 and 80 give the length no bytes, 0A and 1F give it 10 and 15, more than 64 bits hold, and
    // 21 10 00 ends inside a two-byte offset.
    for (const char* pairs : {"90 01", "80 01", "0A 01", "1F 01 01", "21 10 00"}) {
        const auto decoded = decode_data_runs(attribute_with_pairs(hex_bytes(pairs)), 0, 512, 8);
        ASSERT_FALSE(decoded) << pairs;
        EXPECT_EQ(decoded.error(), RecoveryError::invalid_ntfs("invalid data run")) << pairs;
    }
    // A length of 2^64 - 1 clusters without an offset: the byte length must saturate, not wrap.
    const auto huge = decode_data_runs(attribute_with_pairs(hex_bytes("08 FF FF FF FF FF FF FF FF 00")), 0, 512, 8);
    ASSERT_TRUE(huge);
    ASSERT_EQ(huge->runs.size(), 1u);
    EXPECT_EQ(huge->runs[0].byte_len, UINT64_MAX);
    EXPECT_TRUE(huge->runs[0].is_sparse());
    // The cluster number 2^63 - 1 is kept as stored; its product with 4096 saturates.
    const auto far = decode_data_runs(attribute_with_pairs(hex_bytes("81 01 FF FF FF FF FF FF FF 7F 00")), 0, 512, 8);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->runs[0].lcn, 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(far->runs[0].byte_offset, UINT64_MAX);

    Bytes cut = attribute_with_pairs({});
    // The real size occupies bytes 48 to 55, so a 55-byte buffer is one short.
    cut.resize(55);
    EXPECT_EQ(decode_data_runs(cut, 0, 512, 8).error(), RecoveryError::invalid_ntfs("unexpected end of structure"));
    // Adding 16 to this offset wraps round to 11, inside the buffer, so the bounds check must not
    // rely on a plain sum.
    EXPECT_FALSE(decode_data_runs(cut, SIZE_MAX - 4, 512, 8));
}

TEST(DataRuns, ResidentValuesAreBoundedByTheBuffer) {
    Bytes a(40, 0);
    put32(a, 16, 8);
    put16(a, 20, 24);
    for (int i = 0; i < 8; ++i) a[24 + i] = static_cast<uint8_t>(i + 1);
    const auto value = read_resident_value(a, 0);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->length, 8u);
    EXPECT_EQ(value->bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // 24 + 17 = 41, and the buffer has 40 bytes.
    put32(a, 16, 17);   // ends one byte past the buffer
    EXPECT_EQ(read_resident_value(a, 0).error(), RecoveryError::invalid_ntfs("resident data exceeds record"));
    put32(a, 16, 0);
    EXPECT_TRUE(read_resident_value(a, 0)->bytes.empty());
    // From offset 20 the length field at 36 still fits, but the value offset at 40 does not.
    EXPECT_EQ(read_resident_value(a, 20).error(), RecoveryError::invalid_ntfs("unexpected end of structure"));
}

TEST(ByteReaders, FieldsNamesAndSearch) {
    const Bytes b = hex_bytes("01 02 03 04 05 06 07 08");
    EXPECT_EQ(*read_u16_field(b, 6), 0x0807);
    EXPECT_EQ(read_u32_field(b, 5).error(), RecoveryError::invalid_ntfs("unexpected end of structure"));
    EXPECT_FALSE(read_u64_field(b, SIZE_MAX - 2));
    EXPECT_EQ(read_u64_le_at(b, 0), 0x0807060504030201u);
    EXPECT_FALSE(read_u32_le_at(b, 5));

    EXPECT_EQ(read_utf16_name(hex_bytes("41 00 00 00 42 00"), 0), "A");
    EXPECT_FALSE(read_utf16_name(hex_bytes("20 00 20 00 20 00"), 0));
    EXPECT_FALSE(read_utf16_name(hex_bytes("41 00"), 2));
    EXPECT_EQ(read_utf16_name(hex_bytes("41 00 42 00 43 00"), 0, 2), "AB");
    EXPECT_EQ(read_utf16_name(hex_bytes("41 00 42"), 0), "A");          // odd last byte ignored
    // D800 is a lone surrogate and becomes U+FFFD. The literal is split because \xBDA would read
    // as one hex escape.
    EXPECT_EQ(read_utf16_name(hex_bytes("00 D8 41 00"), 0), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(read_utf16_name(hex_bytes("41 00 42 00"), 0, SIZE_MAX), "AB");
    EXPECT_EQ(utf16_name_slice(hex_bytes("41 00 42 00"), 0, 2), (std::vector<uint16_t>{0x41, 0x42}));

    // An empty needle counts as not found, not as a match at 0.
    EXPECT_FALSE(find_subslice(b, Bytes{}));
    EXPECT_EQ(find_subslice(b, b), 0u);
    EXPECT_EQ(find_subslice(b, hex_bytes("05 06")), 4u);
    EXPECT_FALSE(find_subslice(hex_bytes("05"), hex_bytes("05 06")));
}

TEST(ByteReaders, PlausibleFileNames) {
    // C2 85 is the control character U+0085 in UTF-8.
    for (const char* bad : {"", ".", "a\tb", "a\xC2\x85" "b", "a|b", "a:b", "a\\b", "a\x7F"})
        EXPECT_FALSE(is_plausible_file_name(bad)) << bad;
    EXPECT_FALSE(is_plausible_file_name(std::string(256, 'a')));
    for (const char* good : {"..", "what?.txt", "*", "caf\xC3\xA9-\xC3\xA0.txt"})
        EXPECT_TRUE(is_plausible_file_name(good)) << good;
    EXPECT_TRUE(is_plausible_file_name(std::string(255, 'a')));
}
