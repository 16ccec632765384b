/*
 * Stateless helpers: two return a new value and leave their input alone, resize_bytes changes the
 * list it is given.
 */
#include "disk/byte_text_helpers.h"

#include <algorithm>

namespace vtr {

Bytes copy_prefix_bytes(ByteView bytes, size_t limit) {
    return Bytes(bytes.begin(), bytes.begin() + std::min(bytes.size(), limit));
}

void resize_bytes(Bytes& bytes, size_t new_length, uint8_t value) { bytes.resize(new_length, value); }

std::string trim_chars_both_ends(std::string_view text, char first, char second) {
    auto trimmed = [&](char c) { return c == first || c == second; };
    while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
    // So far just the view has shrunk; the copy outlives the caller's text.
    return std::string(text);
}

}  // namespace vtr
