#pragma once
// One pass over a buffer for every signature of the table: vector compares find the
// rare places whose first byte and second byte both occur among the magics' first
// two bytes, and a 64 Ki-entry pair table confirms them. The full magics are compared
// only there, so the cost per byte does not grow with the number of rows.
#include <array>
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

// True when the bytes at p (readable from p - 4 to p + 50) begin a row's magic pair
// but no row of that pair can pass its header check there: a JPEG start whose next
// marker is another SOI, an EOI or FF 00, a ZIP local header needing version 6.4 or
// more, a PNG whose first chunk length has its top bit set, and so on. Free space
// full of one magic is made of such starts.
bool refused_at_sight(const uint8_t* p);

// Bytes refused_at_sight reads before and from its position.
inline constexpr size_t REFUSAL_BYTES_BEFORE = 4;
inline constexpr size_t REFUSAL_BYTES_FROM = 50;

// The positions find_magic_prefix finds, in ascending order, without starting a new
// search for each: where hits crowd (free space full of one magic) the 32 positions
// after a hit are classified at once and handed out from their mask. With
// skip_refused, positions refused_at_sight turns away may be left out (those whose
// bytes are all buffered), so a flood costs vector compares rather than a header
// check per copy.
// The byte pairs of the magics (first byte << 8 | second) a flood was last seen to
// be made of, judged first in each crowded block; 0 (never a magic's pair): none.
struct FloodPairs {
    std::array<uint16_t, 2> pairs{};
    uint8_t next = 0;
    // Each pair's first and second byte 32 times over, for vector compares.
    alignas(32) std::array<std::array<uint8_t, 32>, 2> firsts{};
    alignas(32) std::array<std::array<uint8_t, 32>, 2> seconds{};
};

class MagicPrefixScan {
public:
    MagicPrefixScan(const uint8_t* data, size_t size, size_t from, bool skip_refused = false)
        : data_(data), size_(size), scan_from_(from), skip_refused_(skip_refused) {}

    // The next position, or size when there is none.
    size_t next();

private:
    bool next_unrefused_block();

    const uint8_t* data_;
    size_t size_;
    size_t scan_from_;  // where the next search begins once the mask is spent
    bool skip_refused_;
    size_t base_ = 0;   // position of the mask's bit 0
    uint32_t mask_ = 0;
    FloodPairs flood_;
};

}  // namespace vtr
