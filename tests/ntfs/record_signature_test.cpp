// The vector search for "FILE" against memmem, at every position around the block
// edges of both widths, among decoys that share its first letters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ntfs/record_signature.h"

namespace vtr {
namespace {

size_t reference(const std::vector<uint8_t>& bytes) {
    const void* hit = bytes.size() >= 4 ? ::memmem(bytes.data(), bytes.size(), "FILE", 4) : nullptr;
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data()) : bytes.size();
}

TEST(ResidualSignature, FindsTheFirstSignatureWhereMemmemDoes) {
    std::mt19937 random(7);
    const char* decoys[] = {"FI", "FIL", "FILF", "FFILE", "FIFILE", "ILE"};
    for (size_t size = 0; size <= 100; ++size) {
        for (size_t at = 0; at <= size; ++at) {
            std::vector<uint8_t> bytes(size);
            for (auto& b : bytes) b = static_cast<uint8_t>("FILEX"[random() % 5]);   // dense near-misses
            for (size_t i = 0; i + 4 <= size; ++i)
                if (std::memcmp(bytes.data() + i, "FILE", 4) == 0) bytes[i + 3] = 'X';
            const char* piece = at + 4 <= size ? "FILE" : decoys[at % 6];
            const size_t count = std::min(std::strlen(piece), size - at);
            if (count > 0) std::memcpy(bytes.data() + at, piece, count);
            ASSERT_EQ(find_file_signature(bytes.data(), bytes.size()), reference(bytes))
                << "size " << size << ", planted at " << at;
            ASSERT_EQ(find_file_signature_baseline(bytes.data(), bytes.size()), reference(bytes))
                << "baseline, size " << size << ", planted at " << at;
        }
    }
}

TEST(ResidualSignature, ReadsNoByteBeyondTheGivenSize) {
    // "FILE" straddling the end of the given bytes is not a hit.
    std::vector<uint8_t> bytes(64, 0);
    std::memcpy(bytes.data() + 62, "FI", 2);
    EXPECT_EQ(find_file_signature(bytes.data(), 64), 64u);
    const uint8_t tail[] = {'F', 'I', 'L'};
    EXPECT_EQ(find_file_signature(tail, 3), 3u);
    EXPECT_EQ(find_file_signature_baseline(bytes.data(), 64), 64u);
}

}  // namespace
}  // namespace vtr
