#pragma once
// The carving fixtures (scripts/fixtures/make-carving.sh): the real files and their
// outcomes, the images that hold them and where.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "carve/carve_table.h"
#include "parallel/worker_outlet.h"
#include "support/fixtures.h"

namespace vtr::test {

inline std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Deterministic noise that follows a file in free space.
inline std::vector<uint8_t> noise(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// An outlet that drops the progress and batches a carving call hands it.
class QuietOutlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<RecoverableFile>) override {}
};

}  // namespace vtr::test
