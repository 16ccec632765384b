// The noise filter over arbitrary name and path bytes: no crash, and the same
// verdict twice (it reads nothing but the candidate).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "refine/noise_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    if (size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t cut = data[1] < text.size() ? data[1] : text.size();
    RecoverableFile f;
    f.source = static_cast<DiscoverySource>(data[0] % 15);
    f.state = static_cast<FileState>((data[0] >> 4) % 3);
    f.name = std::string(text.substr(0, cut));
    f.path = std::string(text.substr(cut));
    const bool first = is_kept_result(f);
    if (is_kept_result(f) != first) __builtin_trap();
    (void)is_mui_resource_name(text);
    (void)is_copilot_bundle_name(text);
    (void)is_temp_artifact_name(text);
    (void)is_hash_like_name(text);
    (void)trim_braces(text);
    return 0;
}
