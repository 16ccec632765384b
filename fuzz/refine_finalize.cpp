// finalize_results over lists decoded from bytes: the survivors are sorted, their
// keys unique, each the best and earliest of its key, a call that answers false
// changed nothing, and a second call changes nothing. The list split into two to
// eight parts (its parts run one after another here) gives the answers of one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "parallel/list_walk.h"
#include "parallel/tasks.h"
#include "refine/final_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    // Four bytes a candidate: quality, path letter and length, size, time.
    std::vector<RecoverableFile> list;
    for (size_t at = 0; at + 4 <= size && list.size() < 4096; at += 4) {
        RecoverableFile f;
        f.id = std::to_string(list.size());
        f.quality = static_cast<RecoveryQuality>(data[at] % 4);
        f.path = "\\d\\" + std::string(1 + data[at + 1] % 3, static_cast<char>('A' + (data[at + 1] >> 2) % 40));
        f.name = "n";
        f.size = data[at + 2] % 3;
        if (data[at + 3] % 4) f.modified_ms = data[at + 3] % 3;
        list.push_back(std::move(f));
    }
    // An odd-sized input is sorted first, so the check for an already final list
    // meets sorted lists that still hold repeated keys.
    if (size % 2)
        std::stable_sort(list.begin(), list.end(), [](const RecoverableFile& a, const RecoverableFile& b) {
            return std::make_pair(a.quality, a.path) < std::make_pair(b.quality, b.path);
        });
    for (size_t i = 0; i < list.size(); ++i) list[i].id = std::to_string(i);
    using Key = std::tuple<std::string, uint64_t, std::optional<int64_t>>;
    std::map<Key, std::pair<RecoveryQuality, size_t>> best;
    for (size_t i = 0; i < list.size(); ++i) {
        auto [it, fresh] = best.try_emplace(Key{list[i].path, list[i].size, list[i].modified_ms}, list[i].quality, i);
        if (!fresh && list[i].quality < it->second.first) it->second = {list[i].quality, i};
    }
    const std::vector<RecoverableFile> before = list;
    {
        // The split is what is under test, so no thread is started for it.
        const ScopedTaskSeam inline_parts(TaskSeam{[](size_t) { return true; }, {}});
        const auto run = [&](size_t threads, std::vector<RecoverableFile>& out) {
            const ScopedWalkSplit split(WalkSplit{threads, 1});
            const bool final = is_already_final(out);
            return std::make_pair(final, finalize_results(out));
        };
        std::vector<RecoverableFile> one = list, many = list;
        if (run(1, one) != run(2 + size % 7, many) || one != many) __builtin_trap();
    }
    if (!finalize_results(list) && list != before) __builtin_trap();
    if (list.size() != best.size()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& want = best.at(Key{list[i].path, list[i].size, list[i].modified_ms});
        if (list[i].id != std::to_string(want.second)) __builtin_trap();
        if (i > 0 && std::make_pair(list[i].quality, list[i].path) < std::make_pair(list[i - 1].quality, list[i - 1].path))
            __builtin_trap();
    }
    if (finalize_results(list)) __builtin_trap();
    return 0;
}
