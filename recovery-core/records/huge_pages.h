#pragma once
#include <cstddef>

namespace vtr {

// Asks the kernel to back a large, freshly reserved buffer with huge pages. A session
// file of a big scan runs to hundreds of MB, and touching it page by page costs more
// than producing its bytes. Advice only: small buffers and refusals change nothing.
void prefer_huge_pages(void* data, size_t bytes);

}  // namespace vtr
