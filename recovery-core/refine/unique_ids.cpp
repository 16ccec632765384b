#include "refine/unique_ids.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vtr {

namespace {

// Whether two candidates share an id: views into the list, no copies of the ids.
bool has_repeated_id(const std::vector<RecoverableFile>& files) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(files.size());
    for (const RecoverableFile& file : files)
        if (!ids.insert(file.id).second) return true;
    return false;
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
