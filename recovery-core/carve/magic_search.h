#pragma once
// One pass over a buffer for every signature of the table: vector compares find the
// rare places whose first byte and second byte both occur among the magics' first
// two bytes, and a 64 Ki-entry pair table confirms them. The full magics are compared
// only there, so the cost per byte does not grow with the number of rows.
#include <cstddef>
#include <cstdint>

namespace vtr {

// Position of the first x in [from, size - 1) whose bytes x, x + 1 begin some row's
// magic; size when there is none.
size_t find_magic_prefix(const uint8_t* data, size_t size, size_t from);

// The same search without AVX2 (kept callable so every machine tests it).
size_t find_magic_prefix_baseline(const uint8_t* data, size_t size, size_t from);

// True when bytes a, b begin some row's magic.
bool is_magic_prefix(uint8_t a, uint8_t b);

}  // namespace vtr
