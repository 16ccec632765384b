// Path reconstruction over a million records, and USN journal parsing from memory.
#include <benchmark/benchmark.h>

#include <random>

#include "ntfs/directory_map.h"
#include "ntfs/usn.h"
#include "support/ntfs_generators.h"

using namespace vtr;

namespace {

// A volume-like tree of 50,000 directories with a million files spread over them.
// Bushy: each directory has about 8 subdirectories (paths 5 to 7 levels deep, as on a
// typical system volume). Deep: each directory hangs below a random one of the later
// half of those before it (paths of about 23 levels, a stress case).
struct Volume {
    DirectoryMap map;
    std::vector<std::pair<std::string, uint64_t>> files;   // name, parent
};

Volume make_volume(bool deep) {
        Volume out;
        std::mt19937_64 rng(42);
        constexpr uint64_t DIRS = 50'000;
        constexpr uint64_t FIRST = 100;
        for (uint64_t i = 0; i < DIRS; ++i) {
            uint64_t parent = i < 10 ? ROOT_DIRECTORY_RECORD : FIRST + (i / 2 + rng() % (i / 2));
            if (!deep) parent = i < 8 ? ROOT_DIRECTORY_RECORD : FIRST + (i / 8 - 1);
            out.map[FIRST + i] = {"Folder " + std::to_string(i), parent};
        }
        out.files.reserve(1'000'000);
        for (uint64_t i = 0; i < 1'000'000; ++i)
            out.files.emplace_back("document-" + std::to_string(i) + ".docx", FIRST + rng() % DIRS);
        return out;
}

void BM_ResolveMillionPaths(benchmark::State& state) {
    static const Volume bushy = make_volume(false);
    static const Volume deep = make_volume(true);
    const Volume& v = state.range(0) ? deep : bushy;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [name, parent] : v.files) {
            const ResolvedPath p = resolve_parent_path(name, parent, v.map);
            bytes += p.path.size();
            benchmark::DoNotOptimize(p);
        }
    }
    state.counters["paths/s"] = benchmark::Counter(double(v.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["avg_path_bytes"] = double(bytes) / (double(v.files.size()) * state.iterations());
}
BENCHMARK(BM_ResolveMillionPaths)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 64 MiB of journal: realistic names, a mix of versions and reasons.
const gen::Bytes& usn_window() {
    static const gen::Bytes w = [] {
        std::vector<gen::UsnSpec> specs;
        gen::Bytes out;
        uint64_t n = 0;
        while (out.size() < (64u << 20)) {
            gen::UsnSpec s;
            s.name = "Quarterly report " + std::to_string(n) + ".xlsx";
            s.file_reference = 1000 + n;
            s.parent_reference = 100 + n % 5000;
            s.reason = (n % 3 == 0) ? 0x200 : 0x2000;
            s.major_version = (n % 5 == 0) ? 3 : 2;
            const gen::Bytes r = gen::make_usn_record(s);
            out.insert(out.end(), r.begin(), r.end());
            ++n;
        }
        return out;
    }();
    return w;
}

// The journal scan reads $J in windows of 4 MiB; each window's list is consumed
// before the next is parsed.
constexpr size_t USN_WINDOW = 4u << 20;

template <class Parse>
void parse_in_windows(benchmark::State& state, Parse parse) {
    const gen::Bytes& w = usn_window();
    size_t records = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < w.size(); at += USN_WINDOW) {
            const auto list = parse(ByteView(w).clamp(at, USN_WINDOW), at);
            records += list.size();
            benchmark::DoNotOptimize(list);
        }
    }
    state.SetBytesProcessed(int64_t(w.size()) * state.iterations());
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}

void BM_ParseUsnRecords(benchmark::State& state) { parse_in_windows(state, parse_usn_records); }
BENCHMARK(BM_ParseUsnRecords)->Unit(benchmark::kMillisecond);

void BM_ParseUsnDeleteRecords(benchmark::State& state) { parse_in_windows(state, parse_usn_delete_records); }
BENCHMARK(BM_ParseUsnDeleteRecords)->Unit(benchmark::kMillisecond);

// Stale clusters: zeros and noise, where almost every position fails early.
void BM_ProbeUsnNoise(benchmark::State& state) {
    static const gen::Bytes noise = [] {
        gen::Bytes b(64u << 20);
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < b.size() / 2; ++i) b[i] = static_cast<uint8_t>(rng());
        return b;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(parse_usn_records(ByteView(noise), 0));
    state.SetBytesProcessed(int64_t(noise.size()) * state.iterations());
}
BENCHMARK(BM_ProbeUsnNoise)->Unit(benchmark::kMillisecond);

}  // namespace
