#pragma once
// Small byte-list and text helpers that the recovery, preview and copy-source code
// shares with the device layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_view.h"

namespace vtr {

// A new list holding the first min(size, limit) bytes.
Bytes copy_prefix_bytes(ByteView bytes, size_t limit);

// Sets the list's length; bytes added at the end take `value`.
void resize_bytes(Bytes& bytes, size_t new_length, uint8_t value);

// The text without every leading and trailing occurrence of either character
// (used with space and full stop).
std::string trim_chars_both_ends(std::string_view text, char first, char second);

}  // namespace vtr
