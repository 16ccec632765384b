// The result refinement at the sizes a large disk gives.
//   BM_CopyList: copying 1,000,000 candidates once, the yardstick of BM_Finalize.
//   BM_Finalize: finalize_results on those candidates shuffled (paths of about 60
//     bytes with long shared prefixes, 10 % repeated keys, 3 % noise).
//   BM_FinalizeFinalized: the same on a list already finalized (answers false).
//   BM_NoiseFilter: is_kept_result over 1,000,000 mixed candidates, one call each.
//   BM_NoiseFilterAhead: the same, the texts of each block of candidates read before
//     the block is decided, as the engine's walks do.
//   BM_NoiseFilterWalk: mark_kept_results over them, the walk the engine runs.
//   BM_RetainKept: retain_kept_results over them, texts scattered (the filter as
//     finalize_results runs it).
// The walks split across threads run with the split the engine would choose on
// this machine (threads:0) and on one thread (threads:1); their times are wall
// times, as their work runs on other threads than the benchmark's.
//   BM_ReallocationShortRuns: 1,000,000 candidates with 1-3 short runs against a
//     2^30-unit bitmap (counts made beforehand, as the driver does once per scan).
//   BM_ReallocationHalfBitmapRuns: 100,000 candidates with a run over half of a
//     mostly free 2^30-unit bitmap, the counting included.
//   BM_ResidualSlackBatches: 200,000 residual records as 25,000 batches of 8 and
//     the final list, against 1,000,000 results of which 100,000 are donors.
//   BM_CarvedSlack: 500,000 signature hits against the same results.
//   BM_FinalizedPlaces: the places of the final order of the shuffled list (what
//     every interim report computes), threads:0 and threads:1.
//   BM_FinalizedPlacesShortPaths: the same over 100,000 candidates with the short
//     paths of a script-built volume (a folder and a file name each).
//   BM_DropSettledIndexDuplicates: 200,000 candidates, each file once from its
//     record and once from its folder's index, the index ones settled and dropped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "disk/allocation_counts.h"
#include "parallel/list_walk.h"
#include "refine/final_order.h"
#include "refine/noise_filter.h"
#include "refine/reallocation.h"
#include "refine/slack_names.h"

namespace {

using namespace vtr;

constexpr size_t MANY = 1000000;
constexpr uint64_t UNITS_2_30 = uint64_t{1} << 30;

std::string path_of(uint64_t n) {
    // Long shared prefixes, as deep profile folders give.
    return "\\Users\\someone\\Documents\\Projects\\2026\\Quarterly reports\\dept-" + std::to_string(n % 97) +
           "\\file-" + std::to_string(n) + ".docx";
}

RecoverableFile make_candidate(uint64_t n, std::mt19937_64& rng) {
    RecoverableFile f;
    f.id = "mft-" + std::to_string(n);
    f.path = path_of(n);
    f.name = "file-" + std::to_string(n) + ".docx";
    f.extension = "docx";
    f.size = 1000 + n % 5000;
    f.modified_ms = static_cast<int64_t>(1700000000000 + n);
    f.quality = static_cast<RecoveryQuality>(rng() % 4);
    if (rng() % 100 < 3) f.path = "\\Windows\\Temp\\" + f.name;  // noise
    return f;
}

const std::vector<RecoverableFile>& shuffled_list() {
    static const std::vector<RecoverableFile> list = [] {
        std::mt19937_64 rng(1);
        std::vector<RecoverableFile> out;
        out.reserve(MANY);
        for (uint64_t n = 0; out.size() < MANY; ++n) {
            out.push_back(make_candidate(n, rng));
            if (rng() % 10 == 0 && out.size() < MANY) {  // a repeated key, another quality
                RecoverableFile again = out.back();
                again.id += "-again";
                again.quality = static_cast<RecoveryQuality>(rng() % 4);
                out.push_back(std::move(again));
            }
        }
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }();
    return list;
}

void BM_CopyList(benchmark::State& state) {
    const auto& list = shuffled_list();
    for (auto _ : state) {
        std::vector<RecoverableFile> copy = list;
        benchmark::DoNotOptimize(copy.data());
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyList)->Unit(benchmark::kMillisecond)->Iterations(3);

// threads:0 keeps the engine's own split; any other count is installed.
void walk_threads(const benchmark::State& state, std::optional<ScopedWalkSplit>& split) {
    if (state.range(0) > 0) split.emplace(WalkSplit{static_cast<size_t>(state.range(0)), walk_split().min_part_items});
}

// Times `work` on a fresh copy of `list` each iteration, the copy made and freed
// outside the timing.
template <class Work>
void on_fresh_copies(benchmark::State& state, const std::vector<RecoverableFile>& list, Work work) {
    std::optional<ScopedWalkSplit> split;
    walk_threads(state, split);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RecoverableFile> copy = list;
        state.ResumeTiming();
        benchmark::DoNotOptimize(work(copy));
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
}

void BM_Finalize(benchmark::State& state) {
    on_fresh_copies(state, shuffled_list(), [](std::vector<RecoverableFile>& copy) { return finalize_results(copy); });
}
BENCHMARK(BM_Finalize)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

void BM_FinalizeFinalized(benchmark::State& state) {
    std::vector<RecoverableFile> list = shuffled_list();
    finalize_results(list);
    std::optional<ScopedWalkSplit> split;
    walk_threads(state, split);
    for (auto _ : state) {
        if (finalize_results(list)) state.SkipWithError("a finalized list changed");
    }
}
BENCHMARK(BM_FinalizeFinalized)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

void BM_NoiseFilter(benchmark::State& state) {
    const auto& list = shuffled_list();
    for (auto _ : state) {
        size_t kept = 0;
        for (const RecoverableFile& f : list) kept += is_kept_result(f);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_NoiseFilter)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same calls as the engine's walks make them: the texts of a block of
// candidates read before the block is decided (load_texts), so the memory waits overlap.
void BM_NoiseFilterAhead(benchmark::State& state) {
    const auto& list = shuffled_list();
    for (auto _ : state) {
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i % TEXT_BLOCK == 0) load_texts(std::span(list).subspan(i, std::min(TEXT_BLOCK, list.size() - i)));
            kept += is_kept_result(list[i]);
        }
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_NoiseFilterAhead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NoiseFilterWalk(benchmark::State& state) {
    const auto& list = shuffled_list();
    std::vector<uint8_t> keep(list.size());
    std::optional<ScopedWalkSplit> split;
    walk_threads(state, split);
    for (auto _ : state) {
        mark_kept_results(list, keep);
        benchmark::DoNotOptimize(keep.data());
    }
}
BENCHMARK(BM_NoiseFilterWalk)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

// The filter as finalize_results runs it, on a copy shuffled again so that its texts
// lie scattered in memory as a sorted or merged list's do (a fresh copy would lay
// them out in list order, which no real list has).
void BM_RetainKept(benchmark::State& state) {
    const auto& list = shuffled_list();
    std::optional<ScopedWalkSplit> split;
    walk_threads(state, split);
    std::mt19937_64 rng(2);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RecoverableFile> copy = list;
        std::shuffle(copy.begin(), copy.end(), rng);
        state.ResumeTiming();
        retain_kept_results(copy);
        benchmark::DoNotOptimize(copy.data());
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetainKept)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

// 2^30 units, every 64th allocated: mostly free, no long free stretch uncut.
AllocationBitmap mostly_free_bitmap() {
    AllocationBitmap b = new_allocation_bitmap(UNITS_2_30, 4096, 0, false);
    for (uint64_t byte = 0; byte < b.bits.size(); byte += 8) b.bits[byte] = 1;
    return b;
}

void BM_ReallocationShortRuns(benchmark::State& state) {
    const AllocationBitmap bitmap = mostly_free_bitmap();
    const AllocationCounts counts = count_allocated_units(bitmap);
    std::mt19937_64 rng(3);
    std::vector<RecoverableFile> list(MANY);
    for (RecoverableFile& f : list) {
        for (uint64_t r = 0, runs = 1 + rng() % 3; r < runs; ++r) {
            const uint64_t unit = rng() % (UNITS_2_30 - 64);
            f.data_runs.push_back(DataRun{0, unit, 8, unit * 4096 + 4096, 8 * 4096});
        }
    }
    for (auto _ : state) {
        for (RecoverableFile& f : list) f.quality = RecoveryQuality::Excellent;
        flag_reallocated_results(list, &bitmap, &counts);
    }
}
BENCHMARK(BM_ReallocationShortRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReallocationHalfBitmapRuns(benchmark::State& state) {
    AllocationBitmap bitmap = new_allocation_bitmap(UNITS_2_30, 4096, 0, false);
    set_unit_allocated(bitmap, UNITS_2_30 - 1, true);  // mostly free: one unit at the end
    std::mt19937_64 rng(4);
    std::vector<RecoverableFile> list(100000);
    for (RecoverableFile& f : list) {
        const uint64_t unit = rng() % (UNITS_2_30 / 2 - 1);
        f.data_runs.push_back(DataRun{0, unit, UNITS_2_30 / 2, unit * 4096, UNITS_2_30 / 2 * 4096});
    }
    for (auto _ : state) {
        const AllocationCounts counts = count_allocated_units(bitmap);
        flag_reallocated_results(list, &bitmap, &counts);
    }
}
BENCHMARK(BM_ReallocationHalfBitmapRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000,000 results, every tenth an MFT-slack donor of its own size.
const std::vector<RecoverableFile>& donor_results() {
    static const std::vector<RecoverableFile> results = [] {
        std::mt19937_64 rng(5);
        std::vector<RecoverableFile> out;
        out.reserve(MANY);
        for (uint64_t n = 0; n < MANY; ++n) {
            RecoverableFile f = make_candidate(n, rng);
            if (n % 10 == 0) {
                f.source = DiscoverySource::NtfsMftSlack;
                f.size = 100000 + n;
            }
            out.push_back(std::move(f));
        }
        return out;
    }();
    return results;
}

void BM_ResidualSlackBatches(benchmark::State& state) {
    const auto& results = donor_results();
    std::vector<RecoverableFile> residual(200000);
    for (size_t i = 0; i < residual.size(); ++i) {
        residual[i].source = DiscoverySource::MftCarved;
        residual[i].size = 100000 + i * 5;  // every other one meets a donor's size
        residual[i].data_runs = {DataRun{0, 1, 1, 4096, residual[i].size}};
        residual[i].extension = "docx";
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RecoverableFile> targets = residual;
        state.ResumeTiming();
        const SlackDonorIndex donors = index_slack_donors(results);  // once per stage
        for (size_t at = 0; at < targets.size(); at += 8)
            match_slack_names_to_residual(std::span(targets).subspan(at, 8), donors);
        state.PauseTiming();
        targets = residual;
        state.ResumeTiming();
        match_slack_names_to_residual(targets, donors);
    }
}
BENCHMARK(BM_ResidualSlackBatches)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CarvedSlack(benchmark::State& state) {
    const auto& results = donor_results();
    const SlackDonorIndex donors = index_slack_donors(results);
    std::vector<RecoverableFile> hits(500000);
    for (size_t i = 0; i < hits.size(); ++i) {
        hits[i].source = DiscoverySource::Signature;
        hits[i].extension = "docx";
        hits[i].size = 100000 + i * 3;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RecoverableFile> targets = hits;
        state.ResumeTiming();
        match_slack_names_to_carved(targets, donors);
    }
}
BENCHMARK(BM_CarvedSlack)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<RecoverableFile> short_path_list(size_t count, bool with_index_copies) {
    std::mt19937_64 rng(7);
    std::vector<RecoverableFile> out;
    for (uint64_t n = 0; out.size() < count; ++n) {
        RecoverableFile f;
        f.id = "mft-" + std::to_string(n);
        char path[40];
        std::snprintf(path, sizeof path, "\\d%04llu\\file%04llu.txt", static_cast<unsigned long long>(n / 60),
                      static_cast<unsigned long long>(n % 997));
        f.path = path;
        f.name = f.path.substr(7);
        f.size = 100 + n % 5000;
        f.modified_ms = static_cast<int64_t>(1700000000000 + n);
        f.quality = static_cast<RecoveryQuality>(rng() % 2);
        out.push_back(f);
        if (with_index_copies) {
            f.id = "idx-" + std::to_string(n);
            f.source = DiscoverySource::NtfsIndex;
            out.push_back(std::move(f));
        }
    }
    // Records in record order, the index copies after them, as the metadata stage
    // gives them.
    std::stable_partition(out.begin(), out.end(),
                          [](const RecoverableFile& f) { return f.source != DiscoverySource::NtfsIndex; });
    return out;
}

void time_finalized_places(benchmark::State& state, const std::vector<RecoverableFile>& list) {
    std::optional<ScopedWalkSplit> split;
    walk_threads(state, split);
    const std::span<const RecoverableFile> parts[] = {list};
    for (auto _ : state) benchmark::DoNotOptimize(finalized_places(parts).size());
}

void BM_FinalizedPlaces(benchmark::State& state) { time_finalized_places(state, shuffled_list()); }
BENCHMARK(BM_FinalizedPlaces)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

void BM_FinalizedPlacesShortPaths(benchmark::State& state) { time_finalized_places(state, short_path_list(100000, false)); }
BENCHMARK(BM_FinalizedPlacesShortPaths)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

void BM_DropSettledIndexDuplicates(benchmark::State& state) {
    on_fresh_copies(state, short_path_list(200000, true),
                    [](std::vector<RecoverableFile>& copy) { return drop_settled_index_duplicates(copy); });
}
BENCHMARK(BM_DropSettledIndexDuplicates)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
