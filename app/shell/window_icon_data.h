#pragma once
// Written at build time from packaging/icons (app/shell/embed_icons.cmake).
#include <cstddef>

namespace vtr::shell::icon_data {

struct EmbeddedIcon {
    int size_px;
    const unsigned char* bytes;
    size_t size;
};

extern const EmbeddedIcon ICONS[];
extern const size_t ICON_COUNT;

}  // namespace vtr::shell::icon_data
