// history_name_key over arbitrary names: its hash is the hash of the key it builds,
// and the key is never longer than the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/hash.h"
#include "windows_sources/history_name_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string key = history_name_key(name);
    if (key.size() > name.size()) std::abort();
    if (history_name_key_hash(name) != fnv1a64(key)) std::abort();
    return 0;
}
