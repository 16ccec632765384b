#pragma once
// The carving fixtures (scripts/fixtures/make-carving.sh): the real files and their
// outcomes, the images that hold them and where.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vtr::test {

struct CarveEntry {
    std::string name;
    uint64_t offset = 0;  // in an image; 0 for the files' own table
    uint64_t length = 0;
    std::string sha256;
    std::string outcome;  // exact, default, truncated:SIZE, fragmented
};

// carving-files.tsv (name size sha256 outcome) or IMAGE.carve.tsv (name offset
// length sha256 outcome).
inline std::vector<CarveEntry> read_carve_table(const std::string& path, bool with_offsets) {
    std::vector<CarveEntry> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CarveEntry e;
        std::string offset, length;
        std::getline(fields, e.name, '\t');
        if (with_offsets) std::getline(fields, offset, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, e.sha256, '\t');
        std::getline(fields, e.outcome, '\t');
        if (!offset.empty()) e.offset = std::stoull(offset);
        e.length = std::stoull(length);
        out.push_back(std::move(e));
    }
    return out;
}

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

}  // namespace vtr::test
