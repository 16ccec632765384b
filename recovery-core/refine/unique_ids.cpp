#include "refine/unique_ids.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "parallel/list_walk.h"
#include "util/position_set.h"

namespace vtr {

namespace {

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
    // A held candidate's id is read only when its hash is the one sought.
    const auto hash = [&](size_t i) { return hashes[i]; };
    const auto same = [&](size_t a, size_t b) { return hashes[a] == hashes[b] && files[a].id == files[b].id; };
    run_walk_parts(parts, [&](size_t p) {
        PositionSet table(hash, same, n / parts);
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
