#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carve/magic_search.h"
#include "carve/signature_table.h"

namespace vtr {
namespace {

std::vector<size_t> scanned(const std::vector<uint8_t>& bytes, size_t from) {
    std::vector<size_t> hits;
    MagicPrefixScan scan(bytes.data(), bytes.size(), from);
    for (size_t x = scan.next(); x < bytes.size(); x = scan.next()) hits.push_back(x);
    return hits;
}

std::vector<size_t> scanned_skipping(const std::vector<uint8_t>& bytes, size_t from) {
    std::vector<size_t> hits;
    MagicPrefixScan scan(bytes.data(), bytes.size(), from, true);
    for (size_t x = scan.next(); x < bytes.size(); x = scan.next()) hits.push_back(x);
    return hits;
}

std::vector<size_t> searched(const std::vector<uint8_t>& bytes, size_t from) {
    std::vector<size_t> hits;
    for (size_t x = find_magic_prefix_baseline(bytes.data(), bytes.size(), from); x < bytes.size();
         x = find_magic_prefix_baseline(bytes.data(), bytes.size(), x + 1))
        hits.push_back(x);
    return hits;
}

// The scan hands out exactly the positions one search per hit finds, in order: over
// floods of every magic (a hit every few bytes), sparse random bytes, and buffers
// whose last hits sit in the final bytes, where the 32-position masks stop fitting.
TEST(MagicPrefixScan, GivesEveryPositionTheSearchFinds) {
    std::mt19937_64 random(5);
    std::vector<std::vector<uint8_t>> buffers;
    for (const SignatureRule& rule : signature_table()) {
        for (size_t size : {size_t{2}, size_t{33}, size_t{34}, size_t{35}, size_t{1000}}) {
            std::vector<uint8_t> flood(size);
            for (size_t i = 0; i < size; ++i) flood[i] = static_cast<uint8_t>(rule.magic[i % rule.magic.size()]);
            buffers.push_back(std::move(flood));
        }
    }
    // Random bytes drawn from the magics' own first bytes meet many near misses.
    std::string alphabet;
    for (const SignatureRule& rule : signature_table()) alphabet += rule.magic.substr(0, 2);
    for (size_t size : {size_t{64}, size_t{4097}, size_t{100000}}) {
        std::vector<uint8_t> dense(size);
        std::vector<uint8_t> sparse(size);
        for (size_t i = 0; i < size; ++i) {
            dense[i] = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
            sparse[i] = static_cast<uint8_t>(random());
        }
        buffers.push_back(std::move(dense));
        buffers.push_back(std::move(sparse));
    }
    size_t total = 0;
    for (size_t b = 0; b < buffers.size(); ++b) {
        SCOPED_TRACE(b);
        for (size_t from : {size_t{0}, size_t{1}, size_t{7}}) {
            const auto expected = searched(buffers[b], from);
            EXPECT_EQ(scanned(buffers[b], from), expected);
            total += expected.size();
        }
    }
    EXPECT_GT(total, 10000u);  // the floods did crowd the masks
}

// Bytes after a magic drawn from the values the refusals and header checks turn on.
uint8_t telling_byte(std::mt19937_64& random) {
    static const uint8_t values[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x09, 0x0C, 0x0D, 0x0F, 0x10, 0x14, 0x20,
                                     0x21, 0x2C, 0x2E, 0x30, 0x35, 0x3B, 0x3F, 0x40, 0x41, 0x49, 0x50, 0x57, 0x63,
                                     0x73, 0x7F, 0x80, 0x81, 0xD8, 0xD9, 0xE0, 0xF0, 0xFE, 0xFF};
    return random() % 4 == 0 ? static_cast<uint8_t>(random()) : values[random() % sizeof values];
}

// A start turned away at sight fails the header check of every row whose magic is
// there, with the bytes the carving loop would show the check: the vector pass may
// skip it without changing any candidate. Starts after every row's magic, with
// telling bytes after it.
TEST(MagicRefusal, RefusedStartsFailEveryRowOfTheirPair) {
    std::mt19937_64 random(17);
    const auto table = signature_table();
    size_t refused = 0;
    for (const SignatureRule& row : table) {
        for (int trial = 0; trial < 1500; ++trial) {
            // Room for the furthest byte a check reads here (an MPEG frame's successor).
            std::vector<uint8_t> bytes(REFUSAL_BYTES_BEFORE + 2048);
            for (auto& b : bytes) b = telling_byte(random);
            const size_t x = REFUSAL_BYTES_BEFORE;
            std::memcpy(bytes.data() + x, row.magic.data(), row.magic.size());
            if (random() % 2 == 0) bytes[x + row.magic.size()] = static_cast<uint8_t>(row.magic[0]);
            const uint8_t* p = bytes.data() + x;
            if (!refused_at_sight(p)) continue;
            ++refused;
            for (const SignatureRule& other : table) {
                if (other.header_offset > x) continue;
                const size_t start = x - other.header_offset;
                if (std::memcmp(p, other.magic.data(), other.magic.size()) != 0) continue;
                ASSERT_NE(other.validator, nullptr) << other.extension;
                EXPECT_FALSE(other.validator(ByteView(bytes.data() + start, bytes.size() - start)))
                    << other.extension << " trial " << trial;
            }
        }
    }
    EXPECT_GT(refused, 5000u);
    // Real starts are not refused.
    std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ole += std::string(16, '\0') + std::string("\x3E\x00\x03\x00\xFE\xFF\x09\x00\x06\x00", 10);
    for (const std::string& start : {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10),
                                     std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10),
                                     std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16),
                                     std::string("Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00", 14),
                                     std::string("Rar!\x1A\x07\x01\x00\x33\x92\xB5\xE5\x0A\x01\x05", 15),
                                     std::string("Rar!\x1A\x07\x01\x00\x33\x92\xB5\xE5\x8A\x00\x85", 15), ole}) {
        std::vector<uint8_t> bytes(REFUSAL_BYTES_BEFORE + REFUSAL_BYTES_FROM, 0);
        std::memcpy(bytes.data() + REFUSAL_BYTES_BEFORE, start.data(), start.size());
        EXPECT_FALSE(refused_at_sight(bytes.data() + REFUSAL_BYTES_BEFORE)) << start;
    }
}

// Skipping leaves out only refused positions, and in a flood nearly all of them:
// every position but the last few blocks' is gone, so a flood costs the vector pass.
TEST(MagicRefusal, ScanSkipsOnlyRefusedPositions) {
    std::mt19937_64 random(23);
    std::vector<std::vector<uint8_t>> floods;
    for (const SignatureRule& rule : signature_table()) {
        std::vector<uint8_t> flood(5000);
        for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(rule.magic[i % rule.magic.size()]);
        floods.push_back(std::move(flood));
    }
    std::string alphabet;
    for (const SignatureRule& rule : signature_table()) alphabet += rule.magic.substr(0, 2);
    std::vector<uint8_t> dense(100000);
    for (auto& b : dense) b = random() % 2 ? static_cast<uint8_t>(alphabet[random() % alphabet.size()]) : telling_byte(random);
    size_t skipped = 0;
    auto check = [&](const std::vector<uint8_t>& bytes) -> size_t {
        const auto all = searched(bytes, 0);
        const auto kept = scanned_skipping(bytes, 0);
        EXPECT_TRUE(std::includes(all.begin(), all.end(), kept.begin(), kept.end()));
        std::vector<size_t> left_out;
        std::set_difference(all.begin(), all.end(), kept.begin(), kept.end(), std::back_inserter(left_out));
        for (size_t x : left_out) {
            const bool readable = x >= REFUSAL_BYTES_BEFORE && x + REFUSAL_BYTES_FROM <= bytes.size();
            EXPECT_TRUE(readable && refused_at_sight(bytes.data() + x)) << x;
        }
        skipped += left_out.size();
        return kept.size();
    };
    for (size_t i = 0; i < floods.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(check(floods[i]), 100u);  // only the first block and the tail the blocks cannot reach
    }
    check(dense);
    EXPECT_GT(skipped, 20000u);
}

}  // namespace
}  // namespace vtr
