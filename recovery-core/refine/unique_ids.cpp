#include "refine/unique_ids.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "parallel/list_walk.h"

namespace vtr {

namespace {

// Positions + 1 of candidates by their ids' hashes, open-addressed and at most
// half full; 0 marks a free slot. Views into the list: no id is copied. Slots of 32
// bits: the table is fresh memory, whose first touch costs more than its probing.
class IdTable {
public:
    IdTable(const std::vector<RecoverableFile>& files, const std::vector<size_t>& hashes, size_t expected)
        : files_(files), hashes_(hashes), slots_(std::bit_ceil(expected * 2 + 2), 0) {}

    // False when a candidate with the same id is already in.
    bool insert(size_t i) {
        if ((held_ + 1) * 2 > slots_.size()) widen();
        for (size_t at = hashes_[i] & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == 0) {
                slots_[at] = static_cast<uint32_t>(i + 1);
                ++held_;
                return true;
            }
            const size_t other = slots_[at] - 1;
            if (hashes_[other] == hashes_[i] && files_[other].id == files_[i].id) return false;
        }
    }

private:
    void widen() {
        std::vector<uint32_t> old = std::exchange(slots_, std::vector<uint32_t>(slots_.size() * 2, 0));
        held_ = 0;
        for (const uint32_t held : old)
            if (held != 0) insert(held - 1);
    }

    const std::vector<RecoverableFile>& files_;
    const std::vector<size_t>& hashes_;
    std::vector<uint32_t> slots_;
    size_t held_ = 0;
};

// Whether two candidates share an id, decided in parts on several threads for a
// long list: each part takes the ids whose hash falls in its own share of the hash
// range, so the answer is the same for any number of parts.
bool has_repeated_id(const std::vector<RecoverableFile>& files) {
    const size_t n = files.size();
    if (n < 2) return false;
    // A list longer than a slot can count is left to the exact walk of the caller.
    if (n >= std::numeric_limits<uint32_t>::max()) return true;
    const size_t parts = walk_part_count(n);
    std::vector<size_t> hashes(n);
    run_walk_items(n, parts, [&](size_t i) { hashes[i] = std::hash<std::string_view>{}(files[i].id); });
    std::vector<uint8_t> repeated(parts, 0);
    run_walk_parts(parts, [&](size_t p) {
        IdTable table(files, hashes, n / parts);
        for (size_t i = 0; i < n; ++i) {
            // The top 32 bits of the hash, scaled to the parts.
            const size_t share = static_cast<size_t>(((static_cast<uint64_t>(hashes[i]) >> 32) * parts) >> 32);
            if (share == p && !table.insert(i)) {
                repeated[p] = 1;
                return;
            }
        }
    });
    return std::any_of(repeated.begin(), repeated.end(), [](uint8_t r) { return r != 0; });
}

}  // namespace

void make_ids_unique(std::vector<RecoverableFile>& files) {
    // Repeats are rare: the usual list is checked without building the sets below.
    if (!has_repeated_id(files)) return;
    std::unordered_set<std::string> taken;
    taken.reserve(files.size());
    for (const RecoverableFile& file : files) taken.insert(file.id);
    std::unordered_set<std::string> first_seen;
    std::unordered_map<std::string, uint64_t> next_suffix;
    for (RecoverableFile& file : files) {
        if (first_seen.insert(file.id).second) continue;
        uint64_t& suffix = next_suffix.try_emplace(file.id, 2).first->second;
        std::string unique;
        do {
            unique = file.id + "-" + std::to_string(suffix++);
        } while (taken.count(unique));  // never an id some other candidate has
        taken.insert(unique);
        file.id = std::move(unique);
    }
}

}  // namespace vtr
