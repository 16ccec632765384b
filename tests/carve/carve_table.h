#pragma once
// The carve tables of make-carving.sh, read without the test framework so the
// benchmarks can read the bench image's table too.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace vtr::test
