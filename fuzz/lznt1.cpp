// LZNT1 on hostile bytes: the first two bytes give the expected size in 16-byte
// steps (up to 1 MiB); the output may never exceed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ntfs/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t expected = (static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8) * 16;
    auto out = vtr::lznt1_decompress(vtr::ByteView(data + 2, size - 2), expected);
    if (out && out->size() > expected) std::abort();
    return 0;
}
