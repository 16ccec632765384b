#pragma once
// A whole file in one sized read. Test code is built without optimisation and with
// AddressSanitizer, where a byte-at-a-time stream iterator over an image of tens of
// megabytes costs seconds.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vtr::test {

// The file's bytes; empty when it cannot be opened.
inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace vtr::test
