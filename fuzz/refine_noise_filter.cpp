// The noise filter over arbitrary name and path bytes: no crash, and the same
// verdict twice (it reads nothing but the candidate); the name predicates give a
// text and its lower-cased form one verdict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "refine/noise_filter.h"
#include "util/text.h"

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
    // The predicates fold ASCII letters in place: the lower-cased text decides alike.
    const std::string lower = ascii_lower(text);
    for (bool (*predicate)(std::string_view) :
         {is_mui_resource_name, is_copilot_bundle_name, is_temp_artifact_name, is_hash_like_name})
        if (predicate(text) != predicate(lower)) __builtin_trap();
    (void)trim_braces(text);
    return 0;
}
