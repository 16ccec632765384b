#include <gtest/gtest.h>

#include "ntfs/lznt1.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::hex_bytes;

namespace {
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(Lznt1, DecodesLiteralsBackReferencesAndHonoursTheExpectedSize) {
    struct Case { const char* name; const char* input; uint64_t expected; const char* output; };
    const Case cases[] = {
        {"literals", "02 B0 00 41 42", 100, "AB"},
        {"overlapping back-reference", "04 B0 04 41 42 01 10", 100, "ABABAB"},
        {"cut at the expected size", "04 B0 04 41 42 01 10", 3, "ABA"},
        {"empty input", "", 100, ""},
        {"zero header stops", "00 00 02 B0 00 41 42", 100, ""},
        {"expected size 0", "02 B0 00 41 42", 0, ""},
        {"uncompressed chunk cut by the input", "FF 3F 41 42 43", 100, "ABC"},
    };
    for (const Case& c : cases) {
        const auto out = lznt1_decompress(hex_bytes(c.input), c.expected);
        ASSERT_TRUE(out) << c.name << ": " << out.error().detail;
        EXPECT_EQ(text(*out), c.output) << c.name;
    }
}

TEST(Lznt1, ImpossibleTokensFailWithTheirReason) {
    struct Case { const char* name; const char* input; const char* detail; };
    const Case cases[] = {
        {"truncated token", "01 B0 01 41", "LZNT1 back-reference token is truncated"},
        {"back-reference first", "02 B0 01 01 10", "LZNT1 back-reference at chunk start"},
        // Two literals, then displacement 3 (token 0x2000 with 12 length bits).
        {"displacement past the output", "04 B0 04 41 42 00 20", "LZNT1 back-reference exceeds produced data"},
    };
    for (const Case& c : cases) {
        const auto out = lznt1_decompress(hex_bytes(c.input), 100);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error(), RecoveryError::invalid_ntfs(c.detail)) << c.name;
    }
}

TEST(Lznt1, ChunksStartAt4096ByteStepsAndUncompressedChunksCopy4096Bytes) {
    Bytes input = {0xFF, 0x3F};
    for (int i = 0; i < 4096; ++i) input.push_back(static_cast<uint8_t>(i * 7));
    const auto whole = lznt1_decompress(input, 1 << 20);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 4096u);
    EXPECT_EQ((*whole)[4095], static_cast<uint8_t>(4095 * 7));

    // A first chunk of 100 literals (13 groups), then a second chunk "Z": 3996 zeros
    // lie between them.
    Bytes first;
    for (int i = 0; i < 100; ++i) {
        if (i % 8 == 0) first.push_back(0);
        first.push_back('a');
    }
    Bytes two = {static_cast<uint8_t>(first.size() - 1), static_cast<uint8_t>(0xB0 | ((first.size() - 1) >> 8))};
    two.insert(two.end(), first.begin(), first.end());
    for (uint8_t b : hex_bytes("01 B0 00 5A")) two.push_back(b);
    const auto spaced = lznt1_decompress(two, 1 << 16);
    ASSERT_TRUE(spaced);
    ASSERT_EQ(spaced->size(), 4097u);
    EXPECT_EQ((*spaced)[99], 'a');
    EXPECT_EQ((*spaced)[100], 0);
    EXPECT_EQ((*spaced)[4095], 0);
    EXPECT_EQ((*spaced)[4096], 'Z');
}

TEST(Lznt1, AChunkNeverYieldsMoreThan4096Bytes) {
    // One literal, then back-references of the longest length the 12-bit field and
    // later the shrinking field allow, far more than 4096 bytes in all.
    // Flag 0xFE: a literal, then seven tokens; after 1 byte a token has 12 length
    // bits, so 0x0FFF is displacement 1 and length 4098.
    Bytes data = {0xFE, 'x'};
    for (int i = 0; i < 7; ++i) {
        data.push_back(0xFF);
        data.push_back(0x0F);
    }
    Bytes input = {static_cast<uint8_t>(data.size() - 1), static_cast<uint8_t>(0xB0 | ((data.size() - 1) >> 8))};
    input.insert(input.end(), data.begin(), data.end());
    for (uint8_t b : hex_bytes("01 B0 00 59")) input.push_back(b);   // second chunk: "Y"
    const auto out = lznt1_decompress(input, 1 << 20);
    ASSERT_TRUE(out) << out.error().detail;
    ASSERT_EQ(out->size(), 4097u);
    EXPECT_EQ((*out)[4095], 'x');
    EXPECT_EQ((*out)[4096], 'Y');   // the second chunk still starts at 4096
}
