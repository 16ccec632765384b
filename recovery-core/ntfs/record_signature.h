#pragma once
// Finding the FILE record signature (FILE_RECORD_MAGIC) in raw bytes at the speed of
// the page cache: the one search for it, used by the residual carving (every byte of
// the volume passes through it once) and by the $LogFile record carver. Vector
// compares of the first two letters, 32 or 16 bytes at a time, leave only rare
// places to check in full.
#include <cstddef>
#include <cstdint>

namespace vtr {

// Position of the first FILE_RECORD_MAGIC in [data, data + size), or size when there
// is none.
size_t find_file_signature(const uint8_t* data, size_t size);

// The same search without AVX2, which find_file_signature falls back to on older
// processors (kept callable so it is tested on every machine).
size_t find_file_signature_baseline(const uint8_t* data, size_t size);

}  // namespace vtr
