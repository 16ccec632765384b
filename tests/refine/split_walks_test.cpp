// The refinement's walks over long lists run in parts on several threads. Whatever
// the number of parts, and whatever happens to their threads, each gives exactly
// what the walk on one thread gives: the already-final verdict (against a plain
// model of it), the finalised list, its places and the filtered list. Lists of a few
// dozen candidates are split into up to eight parts through the test split, so every
// candidate of them lies at or beside a border between parts somewhere in the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parallel/list_walk.h"
#include "parallel/tasks.h"
#include "refine/final_order.h"
#include "refine/noise_filter.h"
#include "refine/ordered_file.h"

namespace vtr {
namespace {

constexpr size_t MAX_THREADS = 8;

// What "final" means, read plainly: every candidate kept, qualities in order, paths
// in order within a quality, no key twice; more than 16 candidates of one path are
// answered false (the check is unsure there).
bool model_final(const std::vector<RecoverableFile>& list) {
    std::set<std::tuple<std::string, uint64_t, std::optional<int64_t>>> keys;
    std::map<std::string, size_t> per_path;
    for (size_t i = 0; i < list.size(); ++i) {
        const RecoverableFile& f = list[i];
        if (!is_kept_result(f) || static_cast<size_t>(f.quality) > 3) return false;
        if (i > 0 && std::make_pair(list[i - 1].quality, list[i - 1].path) > std::make_pair(f.quality, f.path))
            return false;
        if (!keys.emplace(f.path, f.size, f.modified_ms).second) return false;
        if (++per_path[f.path] > 16) return false;
    }
    return true;
}

// A final list of about fifty candidates: every quality, paths shared across groups
// (with distinct keys), one path several times within a group.
std::vector<RecoverableFile> final_list() {
    std::vector<RecoverableFile> list;
    for (size_t q = 0; q < 4; ++q)
        for (size_t i = 0; i < 12; ++i) {
            const size_t leaf = (i * 3 + q) % 20;
            const std::string path = "\\Users\\bob\\Documents\\" + std::string(1, char('a' + leaf)) + ".txt";
            list.push_back(file("q" + std::to_string(q) + "-" + std::to_string(i), path, RecoveryQuality(q), 10 + q,
                                1000));
        }
    std::stable_sort(list.begin(), list.end(), [](const RecoverableFile& a, const RecoverableFile& b) {
        return std::make_pair(a.quality, a.path) < std::make_pair(b.quality, b.path);
    });
    // One path three times within the last group, keys apart.
    for (int64_t t = 1; t <= 3; ++t) list.push_back(file("v" + std::to_string(t), "\\Users\\zz.txt", RecoveryQuality(3), 5, t));
    return list;
}

// Runs `check(threads)` for every split from one to eight threads, parts as small as
// one candidate.
template <class Check>
void for_each_split(Check check) {
    for (size_t threads = 1; threads <= MAX_THREADS; ++threads) {
        ScopedWalkSplit split(WalkSplit{threads, 1});
        check(threads);
    }
}

TEST(SplitWalks, TheFinalVerdictIsTheModelsAtEveryBorder) {
    // The split is under test here, not the threads (the tests below run them): the
    // parts run one after another on this thread, which spares thousands of starts.
    ScopedTaskSeam inline_parts(TaskSeam{[](size_t) { return true; }, {}});
    const std::vector<RecoverableFile> final = final_list();
    ASSERT_TRUE(model_final(final));
    for_each_split([&](size_t threads) { EXPECT_TRUE(is_already_final(final)) << threads; });

    // Every kind of break, at every place of the list.
    struct Break {
        const char* what;
        bool (*apply)(std::vector<RecoverableFile>& list, size_t at);
    };
    const Break breaks[] = {
        {"noise", [](std::vector<RecoverableFile>& l, size_t at) {
             l[at].state = FileState::InUse;
             return true;
         }},
        {"swapped with the next", [](std::vector<RecoverableFile>& l, size_t at) {
             if (at + 1 >= l.size()) return false;
             std::swap(l[at], l[at + 1]);
             return true;
         }},
        {"key repeated beside it", [](std::vector<RecoverableFile>& l, size_t at) {
             RecoverableFile again = l[at];
             again.id += "-again";
             l.insert(l.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(again));
             return true;
         }},
        {"key repeated in a worse group, in order", [](std::vector<RecoverableFile>& l, size_t at) {
             if (l[at].quality == RecoveryQuality(3)) return false;
             RecoverableFile again = l[at];
             again.id += "-worse";
             again.quality = RecoveryQuality(static_cast<size_t>(again.quality) + 1);
             const auto place = std::upper_bound(l.begin(), l.end(), again, [](const auto& a, const auto& b) {
                 return std::make_pair(a.quality, a.path) < std::make_pair(b.quality, b.path);
             });
             l.insert(place, std::move(again));
             return true;
         }},
        {"quality changed", [](std::vector<RecoverableFile>& l, size_t at) {
             l[at].quality = RecoveryQuality((static_cast<size_t>(l[at].quality) + 1 + at % 3) % 4);
             return true;
         }},
        {"path moved back", [](std::vector<RecoverableFile>& l, size_t at) {
             l[at].path = "\\Users\\bob\\Documents\\a";
             return true;
         }},
        {"one path past the pairwise limit", [](std::vector<RecoverableFile>& l, size_t at) {
             for (int64_t t = 0; t < 17; ++t) {
                 RecoverableFile version = l[at];
                 version.id += "-" + std::to_string(t);
                 version.modified_ms = 2000 + t;
                 l.insert(l.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(version));
             }
             return true;
         }},
    };
    size_t broken = 0;
    for (const Break& b : breaks)
        for (size_t at = 0; at < final.size(); ++at) {
            std::vector<RecoverableFile> list = final;
            if (!b.apply(list, at)) continue;
            const bool want = model_final(list);
            broken += !want;
            for_each_split([&](size_t threads) {
                EXPECT_EQ(is_already_final(list), want) << b.what << " at " << at << ", " << threads << " threads";
            });
        }
    EXPECT_GT(broken, 5 * final.size());  // most breaks really break the list
}

// Lists of few paths, sizes and times (keys repeat, runs grow past the pairwise
// limit), every seventh candidate noise, every fourth list final already.
std::vector<RecoverableFile> random_list(std::mt19937_64& rng, int round) {
    const size_t n = rng() % (round < 150 ? 60 : 400);
    const uint64_t paths = 1 + rng() % 24;
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < n; ++i) {
        const std::string leaf = rng() % 7 == 0 ? "~WRL0001.tmp" : std::string(1, char('A' + rng() % paths));
        list.push_back(file(std::to_string(i), "\\d\\" + leaf, RecoveryQuality(rng() % 4), rng() % 3,
                            int64_t(rng() % 3)));
    }
    if (round % 4 == 0) finalize_results(list);
    return list;
}

TEST(SplitWalks, EveryThreadCountGivesTheOneThreadResults) {
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 200; ++round) {
        // Every twentieth round on threads; the others run their parts one after another
        // on this thread (the same split and answers, without thousands of starts).
        std::optional<ScopedTaskSeam> inline_parts;
        if (round % 20 != 0) inline_parts.emplace(TaskSeam{[](size_t) { return true; }, {}});
        const std::vector<RecoverableFile> list = random_list(rng, round);
        const size_t cut = list.empty() ? 0 : rng() % (list.size() + 1);
        const std::span<const RecoverableFile> all(list);
        std::vector<RecoverableFile> finalized, retained;
        bool changed = false, final = false;
        std::vector<size_t> places;
        for_each_split([&](size_t threads) {
            std::vector<RecoverableFile> f = list, r = list;
            const bool c = finalize_results(f);
            retain_kept_results(r);
            const std::vector<size_t> p = finalized_places(all.first(cut), all.subspan(cut));
            if (threads == 1) {
                finalized = f, retained = r, changed = c, final = is_already_final(list), places = p;
                EXPECT_EQ(final, model_final(list)) << round;
                return;
            }
            EXPECT_EQ(f, finalized) << round << ", " << threads << " threads";
            EXPECT_EQ(c, changed) << round << ", " << threads << " threads";
            EXPECT_EQ(r, retained) << round << ", " << threads << " threads";
            EXPECT_EQ(p, places) << round << ", " << threads << " threads";
            EXPECT_EQ(is_already_final(list), final) << round << ", " << threads << " threads";
        });
    }
}

// Refused threads and failing tasks cost only time: the parts run again on the
// calling thread and the answers stay those of one thread.
TEST(SplitWalks, RefusedAndFailingThreadsChangeNoAnswer) {
    std::mt19937_64 rng(20261214);
    ScopedTaskSeam seam(TaskSeam{[](size_t task) { return task % 3 == 1; }, [](size_t task) { return task % 3 == 2; }});
    for (int round = 0; round < 30; ++round) {
        const std::vector<RecoverableFile> list = random_list(rng, round);
        std::vector<RecoverableFile> one = list, many = list, kept_one = list, kept_many = list;
        bool changed_one = false, changed_many = false, final_one = false, final_many = false;
        {
            ScopedWalkSplit split(WalkSplit{1, 1});
            changed_one = finalize_results(one);
            final_one = is_already_final(list);
            retain_kept_results(kept_one);
        }
        {
            ScopedWalkSplit split(WalkSplit{MAX_THREADS, 1});
            changed_many = finalize_results(many);
            final_many = is_already_final(list);
            retain_kept_results(kept_many);
        }
        EXPECT_EQ(many, one) << round;
        EXPECT_EQ(changed_many, changed_one) << round;
        EXPECT_EQ(final_many, final_one) << round;
        EXPECT_EQ(kept_many, kept_one) << round;
    }
}

}  // namespace
}  // namespace vtr
