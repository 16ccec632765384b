#pragma once
// The name under which a backup copy is matched to a deleted file: File History
// stamps its copies "notes (2024_02_03 08_15_00 UTC).txt", so the last
// parenthesised group that holds "utc" is dropped, and ASCII letters are folded.
#include <cstdint>
#include <string>
#include <string_view>

namespace vtr {

std::string history_name_key(std::string_view name);

// fnv1a64_ascii_folded of history_name_key(name), without building the key.
uint64_t history_name_key_hash(std::string_view name);

}  // namespace vtr
