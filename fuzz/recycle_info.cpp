// Recycle Bin "$I" files and the path helpers they use, over hostile bytes.
#include <cstddef>
#include <cstdint>

#include "ntfs/directory_map.h"
#include "ntfs/recycle_bin.h"

// Parses the input as one recycle record and traps when an accepted record has an implausible path
// or an empty name. The same bytes, taken as text, then go through the path helpers whether or not
// the parse succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    const auto info = parse_recycle_info(ByteView(data, size));
    if (info) {
        if (!is_plausible_original_path(info->original_path) || info->original_name.empty()) __builtin_trap();
        (void)split_path_components(info->original_path);
        (void)name_extension(info->original_name);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)split_path_components(text);
    (void)trim_unicode_space(text);
    (void)is_recycle_bin_name(text);
    return 0;
}
