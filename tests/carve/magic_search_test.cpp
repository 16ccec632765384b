#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vtr
