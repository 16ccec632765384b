#include "windows_sources/history_name_key.h"

#include <utility>

#include "util/hash.h"
#include "util/text.h"

namespace vtr {

namespace {

// The key is the name's text before the group's " (" and after its ")": folding
// ASCII letters moves no byte, so both pieces are found in the name itself.
std::pair<std::string_view, std::string_view> key_pieces(std::string_view name) {
    const size_t open = name.rfind(" (");
    const size_t close = name.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {name, {}};
    const std::string_view group = name.substr(open, close - open);
    bool has_utc = false;
    for (size_t i = 0; i + 3 <= group.size() && !has_utc; ++i)
        has_utc = eq_ignore_ascii_case(group.substr(i, 3), "utc");
    if (!has_utc) return {name, {}};
    return {name.substr(0, open), name.substr(close + 1)};
}

}  // namespace

std::string history_name_key(std::string_view name) {
    const auto [head, tail] = key_pieces(name);
    return ascii_lower(head) + ascii_lower(tail);
}

uint64_t history_name_key_hash(std::string_view name) {
    const auto [head, tail] = key_pieces(name);
    return fnv1a64_ascii_folded(tail, fnv1a64_ascii_folded(head));
}

}  // namespace vtr
