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

// The positions find_magic_prefix finds, in ascending order, without starting a new
// search for each: where hits crowd (free space full of one magic) the 32 positions
// after a hit are classified at once and handed out from their mask.
class MagicPrefixScan {
public:
    MagicPrefixScan(const uint8_t* data, size_t size, size_t from) : data_(data), size_(size), scan_from_(from) {}

    // The next position, or size when there is none.
    size_t next();

private:
    const uint8_t* data_;
    size_t size_;
    size_t scan_from_;  // where the next search begins once the mask is spent
    size_t base_ = 0;   // position of the mask's bit 0
    uint32_t mask_ = 0;
};

}  // namespace vtr
