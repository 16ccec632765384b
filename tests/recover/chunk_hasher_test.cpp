// The hashing stage beside recovery's writes: on its own thread or, when no thread can
// be had, on the writer's, every chunk reaches the digest in order.
#include <gtest/gtest.h>

#include <numeric>

#include "parallel/tasks.h"
#include "recover/chunk_hasher.h"

namespace vtr {
namespace {

std::string hash_in_chunks(const Bytes& data, size_t chunk) {
    Sha256 digest;
    {
        ChunkHasher hasher;
        // Each chunk stays unchanged until the next hand-over: one buffer per chunk.
        std::vector<Bytes> chunks;
        for (size_t at = 0; at < data.size(); at += chunk)
            chunks.emplace_back(data.begin() + static_cast<long>(at),
                                data.begin() + static_cast<long>(std::min(data.size(), at + chunk)));
        for (const Bytes& c : chunks) hasher.submit(ByteView(c), digest);
        hasher.drain();
    }
    return digest.finish_hex();
}

TEST(ChunkHasher, TheDigestIsTheSameWithItsOwnThreadOrWithout) {
    Bytes data(1 << 20);
    std::iota(data.begin(), data.end(), uint8_t{0});
    const std::string expected = sha256_hex(ByteView(data));
    EXPECT_EQ(hash_in_chunks(data, 65536), expected);
    ScopedTaskSeam refused(TaskSeam{[](size_t) { return true; }, {}});
    EXPECT_EQ(hash_in_chunks(data, 65536), expected);
    EXPECT_EQ(hash_in_chunks(data, 1000), expected);
}

}  // namespace
}  // namespace vtr
