// Snapshot look-ups on tmpfs: 1,000,000 deleted results in 50,000 folders against 4
// snapshot roots, each holding the 50,000 folders (the newest one a copy of every
// twentieth name), through find_copies_in_snapshots; target: under 2 s, each folder
// listed once per root. The search looks up at most 200,000 names in all, so the
// counters show how far it got: folders listed, names looked up, copies made.
// The trees are written once into VTR_BENCH_TMP (else /dev/shm, a tmpfs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "windows_sources/snapshot_copies.h"

namespace {

using namespace vtr;
namespace fs = std::filesystem;

constexpr int FOLDERS = 50'000;
constexpr int NAMES_PER_FOLDER = 20;
constexpr int ROOTS = 4;

std::string bench_dir() {
    const char* base = std::getenv("VTR_BENCH_TMP");
    return std::string(base ? base : "/dev/shm") + "/vtr-bench-snapshots";
}

std::string folder_name(int f) {
    std::string name = "Users/u";
    name += std::to_string(f % 100);
    name += "/d";
    name += std::to_string(f);
    return name;
}

// Written once; a finished tree leaves a mark so later runs reuse it.
void write_roots() {
    const std::string dir = bench_dir();
    if (fs::exists(dir + "/done")) return;
    for (int r = 0; r < ROOTS; ++r)
        for (int f = 0; f < FOLDERS; ++f) {
            const fs::path folder = fs::path(dir) / ("root" + std::to_string(r)) / folder_name(f);
            fs::create_directories(folder);
            if (r == ROOTS - 1) std::ofstream(folder / "n0.txt") << "copy";
        }
    std::ofstream(dir + "/done") << "ok";
}

std::vector<RecoverableFile> deleted_results() {
    std::vector<RecoverableFile> out;
    out.reserve(static_cast<size_t>(FOLDERS) * NAMES_PER_FOLDER);
    for (int n = 0; n < NAMES_PER_FOLDER; ++n)
        for (int f = 0; f < FOLDERS; ++f) {
            RecoverableFile r;
            r.state = FileState::Deleted;
            r.quality = RecoveryQuality::Partial;
            // Built with += : GCC 12 at -O3 misreads literal + string here.
            r.name = "n";
            r.name += std::to_string(n);
            r.name += ".txt";
            std::string path = "\\";
            path += folder_name(f);
            path += '\\';
            path += r.name;
            for (char& c : path)
                if (c == '/') c = '\\';
            r.path = std::move(path);
            out.push_back(std::move(r));
        }
    return out;
}

void BM_SnapshotLookupsOnTmpfs(benchmark::State& state) {
    write_roots();
    const std::vector<RecoverableFile> results = deleted_results();
    std::vector<SnapshotRoot> roots;
    for (int r = 0; r < ROOTS; ++r) {
        auto root = open_root_folder(bench_dir() + "/root" + std::to_string(r));
        if (!root) {
            state.SkipWithError("cannot open the snapshot trees");
            return;
        }
        roots.push_back(SnapshotRoot{"/dev/snap" + std::to_string(r), std::move(*root)});
    }
    SnapshotSearchStats stats;
    size_t copies = 0;
    for (auto _ : state) {
        auto found = find_copies_in_snapshots(roots, results, CancelFlag{}, &stats);
        copies = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["folders_listed"] = static_cast<double>(stats.folders_listed);
    state.counters["lookups"] = static_cast<double>(stats.lookups);
    state.counters["copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_SnapshotLookupsOnTmpfs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
