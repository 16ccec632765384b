#pragma once
// Positions of a list kept by a key the caller defines, in an open-addressed table
// at most half full: no node and no copy of a key per entry, so a set of hundreds of
// thousands costs one allocation per growth. Slots of 32 bits (position + 1; 0 marks
// a free slot): such tables are mostly fresh memory, whose first touch costs more
// than their probing. Positions stay below 2^32 - 1 (the caller sees to it).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vtr {

// `hash(i)` is the hash of position i's key, `same(i, j)` whether positions i and j
// hold one key. Both may read a list that grows between inserts.
template <class Hash, class Same>
class PositionSet {
public:
    PositionSet(Hash hash, Same same, size_t expected = 0)
        : hash_(std::move(hash)),
          same_(std::move(same)),
          slots_(std::bit_ceil(std::max<size_t>(16, expected * 2 + 2)), 0) {}

    // Takes position i, unless a position holding its key is in already: false then.
    bool insert(size_t i) {
        if ((held_ + 1) * 2 > slots_.size()) widen();
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash_(i) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == 0) {
                slots_[at] = static_cast<uint32_t>(i + 1);
                ++held_;
                return true;
            }
            if (same_(slots_[at] - 1, i)) return false;
        }
    }

private:
    // Twice the slots; the held positions, all of distinct keys, go into free slots.
    void widen() {
        const std::vector<uint32_t> old = std::exchange(slots_, std::vector<uint32_t>(slots_.size() * 2, 0));
        const size_t mask = slots_.size() - 1;
        for (const uint32_t held : old) {
            if (held == 0) continue;
            size_t at = hash_(held - 1) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = held;
        }
    }

    Hash hash_;
    Same same_;
    std::vector<uint32_t> slots_;
    size_t held_ = 0;
};

}  // namespace vtr
