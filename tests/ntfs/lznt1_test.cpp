/*
 * Checks lznt1_decompress from two sides: small hand-coded streams with known output or a known
 * error, and thousands of generated streams compared with a slow decoder kept here. The fixed
 * cases pin chunk placement, the 4096-byte chunk limit and the cut at the expected size. For the
 * comparison, random_stream encodes chunks, half the time with damage allowed, and both
 * lznt1_decompress and reference_decompress decode the same bytes. They must agree on success,
 * output and error, so a change to the decoding rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <random>

#include "ntfs/lznt1.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::hex_bytes;

namespace {
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(Lznt1, DecodesLiteralsBackReferencesAndHonoursTheExpectedSize) {
    struct Case { const char* name; const char* input; uint64_t expected; const char* output; };
    // A header's low 12 bits hold the payload size minus 1, and bit 15 marks compression. In "04
    // B0 04 41 42 01 10", header 0xB004 announces 5 bytes; flag byte 04 makes the third item a
    // token. Token 0x1001 after 2 bytes gives displacement 2 and length 4, so the copy rereads
    // bytes it has just written: "AB" becomes "ABABAB".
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
    // The payload size decides what counts as truncated: header 0xB001 covers 2 bytes, flag 01 and
    // 41, which leaves one byte where a token needs two.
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
    // Header 0x3FFF has bit 15 clear and size field 0xFFF, so 4096 raw bytes follow with no flag
    // bytes among them.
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
        // A zero flag byte declares the next eight items literals, so 100 literals take 13 flag
        // bytes and the payload is 113 bytes.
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
    // The payload is 16 bytes, giving header 0xB00F. The first token already fills the chunk, so
    // the next chunk must be found from this size and not from where decoding stopped.
    Bytes input = {static_cast<uint8_t>(data.size() - 1), static_cast<uint8_t>(0xB0 | ((data.size() - 1) >> 8))};
    input.insert(input.end(), data.begin(), data.end());
    for (uint8_t b : hex_bytes("01 B0 00 59")) input.push_back(b);   // second chunk: "Y"
    const auto out = lznt1_decompress(input, 1 << 20);
    ASSERT_TRUE(out) << out.error().detail;
    ASSERT_EQ(out->size(), 4097u);
    EXPECT_EQ((*out)[4095], 'x');
    EXPECT_EQ((*out)[4096], 'Y');   // the second chunk still starts at 4096
}

namespace {

// The format decoded one byte at a time, straight from its rules, to check the
// decoder's faster copies against.
Result<Bytes> reference_decompress(const Bytes& in, uint64_t expected) {
    Bytes out;
    size_t q = 0;
    for (size_t chunk = 0; q + 2 <= in.size() && out.size() < expected; ++chunk) {
        const unsigned header = in[q] | in[q + 1] << 8;
        if (header == 0) break;
        // Chunk n starts at output offset n * 4096, so a chunk that produced less is padded with
        // zeros before the next one is decoded.
        if (out.size() < chunk * 4096) out.resize(chunk * 4096, 0);
        const size_t start = out.size();
        // The 3 is two header bytes plus the 1 missing from the size field. Clamping to the input
        // lets a cut chunk yield what is present.
        const size_t end = std::min(in.size(), q + 3 + (header & 0x0FFF));
        size_t i = q + 2;
        if ((header & 0x8000) == 0) {
            out.insert(out.end(), in.begin() + i, in.begin() + end);
        } else {
            while (i < end && out.size() - start < 4096) {
                const uint8_t flags = in[i++];
                for (int bit = 0; bit < 8 && i < end && out.size() - start < 4096; ++bit) {
                    if (!(flags >> bit & 1)) {
                        out.push_back(in[i++]);
                        continue;
                    }
                    const size_t p = out.size() - start;
                    // The order of these checks matters: a single leftover byte at chunk start
                    // reports truncation, not a missing back-reference source, and the random test
                    // compares the errors too.
                    if (end - i < 2) return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference token is truncated"));
                    if (p == 0) return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference at chunk start"));
                    const unsigned token = in[i] | in[i + 1] << 8;
                    i += 2;
                    unsigned bits = 12;
                    // The displacement field widens as the chunk grows: up to 16 produced bytes
                    // leave 12 length bits, 17 leave 11, 33 leave 10, down to 4.
                    for (size_t x = p - 1; x >= 16 && bits > 4; x >>= 1) --bits;
                    const size_t displacement = (token >> bits) + 1;
                    const size_t length = (token & ((1u << bits) - 1)) + 3;
                    if (displacement > p)
                        return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference exceeds produced data"));
                    for (size_t k = 0; k < length && out.size() - start < 4096; ++k)
                        out.push_back(out[out.size() - displacement]);
                }
            }
        }
        q += 3 + (header & 0x0FFF);
    }
    // Trimming comes after whole chunks are decoded, so a bad token beyond the expected size but
    // in the last chunk entered still fails the stream.
    if (out.size() > expected) out.resize(expected);
    return out;
}

// Compressed chunks of literal groups and back-references of every kind: short and
// long, overlapping at displacements below and above 8, and now and then a token
// that reaches too far back.
Bytes random_stream(std::mt19937& random, bool allow_bad) {
    Bytes stored;
    const size_t chunks = 1 + random() % 4;
    for (size_t c = 0; c < chunks; ++c) {
        Bytes data;
        size_t produced = 0;
        const size_t target = 1 + random() % 4600;
        // A group adds at most 17 bytes, so the payload stays at or below 4016 and fits the 12-bit
        // size field. The target may pass 4096, which exercises the chunk limit.
        while (produced < target && data.size() < 4000) {
            const size_t flag_at = data.size();
            data.push_back(0);
            const bool literal_group = random() % 3 == 0;
            for (int bit = 0; bit < 8; ++bit) {
                // The first item is forced to be a literal because a token has nothing to copy
                // from at chunk start, even in streams where damage is allowed.
                if (literal_group || produced == 0 || random() % 3 == 0) {
                    data.push_back(static_cast<uint8_t>('a' + random() % 4));
                    ++produced;
                    continue;
                }
                unsigned bits = 12;
                for (size_t x = std::min<size_t>(produced, 4096) - 1; x >= 16 && bits > 4; x >>= 1) --bits;
                // With damage allowed, a token may reach up to 2 bytes before the chunk's start,
                // provided the displacement field can express it.
                const size_t max_displacement = std::min<size_t>(size_t{1} << (16 - bits), produced + (allow_bad ? 2 : 0));
                const size_t displacement = 1 + random() % std::min<size_t>(max_displacement, random() % 2 ? 20 : 4096);
                const size_t length = 3 + random() % std::min<size_t>((size_t{1} << bits), random() % 2 ? 40 : 5000);
                const unsigned token = static_cast<unsigned>((displacement - 1) << bits | (length - 3));
                data[flag_at] |= static_cast<uint8_t>(1u << bit);
                data.push_back(static_cast<uint8_t>(token));
                data.push_back(static_cast<uint8_t>(token >> 8));
                produced += length;
            }
        }
        if (allow_bad && random() % 4 == 0) data.resize(random() % (data.size() + 1));   // cut: truncated tokens
        // The size field cannot express an empty payload, so a lone zero flag byte, which decodes
        // to nothing, takes its place.
        if (data.empty()) data.push_back(0);
        const unsigned header = 0xB000 | static_cast<unsigned>(std::min<size_t>(data.size(), 4096) - 1);
        stored.push_back(static_cast<uint8_t>(header));
        stored.push_back(static_cast<uint8_t>(header >> 8));
        stored.insert(stored.end(), data.begin(), data.end());
    }
    return stored;
}

}  // namespace

TEST(Lznt1, MatchesAByteAtATimeDecoderOnRandomStreams) {
    // The fixed seed repeats the same streams on each run of a build, so the stream number in a
    // failure message is enough to find it again.
    std::mt19937 random(2024);
    size_t decoded = 0, failed = 0;
    for (int n = 0; n < 3000; ++n) {
        const bool allow_bad = n % 2 == 1;
        const Bytes stored = random_stream(random, allow_bad);
        // Four chunks yield at most 16384 bytes, so 65536 never cuts the output; every fifth
        // stream gets a smaller size that may.
        const uint64_t expected = n % 5 == 0 ? 1 + random() % 20000 : 65536;
        const auto ours = lznt1_decompress(stored, expected);
        const auto theirs = reference_decompress(stored, expected);
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << "stream " << n;
        if (ours) {
            ASSERT_EQ(*ours, *theirs) << "stream " << n;
            ++decoded;
        } else {
            ASSERT_EQ(ours.error(), theirs.error()) << "stream " << n;
            ++failed;
        }
    }
    // Both outcomes are exercised.
    EXPECT_GT(decoded, 1500u);
    EXPECT_GT(failed, 100u);
}
