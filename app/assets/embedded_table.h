#pragma once
// The table pack_assets writes at build time: each page file Brotli-compressed, with
// its request path, content type and decompressed size. Read through
// embedded_assets.h; nothing else includes this.
#include <cstddef>

namespace vtr::ui_assets::table {

struct StoredAsset {
    const char* path;  // request path, beginning with "/"
    const char* mime;
    const unsigned char* stored;
    size_t stored_size;
    size_t size;  // decompressed
};

extern const StoredAsset ASSETS[];
extern const size_t ASSET_COUNT;
extern const StoredAsset BRIDGE;

}  // namespace vtr::ui_assets::table
