#pragma once
// LZNT1, the compression of NTFS compressed streams, one compression unit at a time.
#include <cstdint>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// Decompresses the stored bytes of one compression unit into at most
// `expected_size` bytes. Chunk c starts at output offset c x 4096 (a short chunk is
// followed by zeros) and never yields more than 4096 bytes. A shorter input gives a
// shorter output, never padded at the end. Errors (InvalidNtfs): "LZNT1
// back-reference token is truncated", "LZNT1 back-reference at chunk start",
// "LZNT1 back-reference exceeds produced data".
Result<Bytes> lznt1_decompress(ByteView stored, uint64_t expected_size);

}  // namespace vtr
