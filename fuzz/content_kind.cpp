// Content typing over any bytes: total, and the same answer twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "carve/content_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vtr::ByteView bytes(data, size);
    if (vtr::detect_content_kind(bytes) != vtr::detect_content_kind(bytes)) std::abort();
    (void)vtr::detect_zip_content_kind(bytes);
    (void)vtr::detect_code_text(bytes);
    return 0;
}
