// The shortcut reader over arbitrary bytes: no read outside them, and a target, when
// one comes out, is a drive-rooted path with a backslash in well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/text.h"
#include "windows_sources/shortcut_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    const std::optional<ShortcutLinkInfo> info = read_shortcut_link_info(ByteView(data, size));
    if (!info || !info->target) return 0;
    const std::string& t = *info->target;
    if (t.size() < 4 || t[1] != ':' || t.find('\\') == std::string::npos || !is_valid_utf8(t)) std::abort();
    if (t.find_first_of("?*\"<>|") != std::string::npos) std::abort();
    return 0;
}
