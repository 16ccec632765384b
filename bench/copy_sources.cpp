// The copy sources' readers at the sizes a hostile or busy volume gives.
//   BM_ShortcutReader: 10,000 generated shortcuts and one hostile 1 MiB shortcut,
//     each read (first MiB at most) and its target taken; target: under 20 ms.
//   BM_ThumbnailCacheScan: a generated 256 MiB version-32 cache whose entries hold
//     images too small to take, so every entry is searched; target: 1.5 GB/s or
//     more, with memory the window plus one entry (the largest read is reported).
//   BM_CacheFileReadOnly: the same file read through the same window, unsearched:
//     what the file system alone costs.
//   BM_HistoricalWalk: Windows.old on tmpfs with 200,200 entries against 1,000,000
//     deleted results; target: under 400 ms.
//   BM_SnapshotLookupsOnTmpfs: 1,000,000 deleted results in 50,000 folders against
//     4 snapshot roots; target: under 2 s, each folder listed once per root.
// The shortcuts and the cache come from scripts/fixtures/copysrc_gen.py, written
// once into a temporary folder (VTR_BENCH_TMP, else /tmp; use a tmpfs for the
// cache); the trees of the walk and the look-ups are written once into
// VTR_BENCH_TMP, else /dev/shm (a tmpfs). One of them alone:
//   VTR_BENCH_TMP=/dev/shm bench_copy_sources --benchmark_filter=BM_SnapshotLookupsOnTmpfs
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "windows_sources/history_copies.h"
#include "windows_sources/shortcut_file.h"
#include "windows_sources/snapshot_copies.h"
#include "windows_sources/thumbnail_cache.h"
#include "windows_sources/volume_root.h"

namespace {

using namespace vtr;

std::string bench_dir() {
    const char* base = std::getenv("VTR_BENCH_TMP");
    std::string dir = std::string(base ? base : "/tmp") + "/vtr-bench-copysrc";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string generator() { return std::string(VTR_SOURCE_DIR) + "/scripts/fixtures/copysrc_gen.py"; }

const std::vector<Bytes>& shortcuts() {
    static const std::vector<Bytes> files = [] {
        const std::string dir = bench_dir() + "/shortcuts";
        if (!std::filesystem::exists(dir + "/hostile.lnk"))
            (void)std::system(("python3 '" + generator() + "' bulk-shortcuts '" + dir + "' 10000").c_str());
        std::vector<Bytes> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            Bytes bytes = test::read_file_bytes(entry.path().string());
            if (bytes.size() > (1u << 20)) bytes.resize(1u << 20);
            out.push_back(std::move(bytes));
        }
        return out;
    }();
    return files;
}

void BM_ShortcutReader(benchmark::State& state) {
    const std::vector<Bytes>& files = shortcuts();
    if (files.size() < 10001) state.SkipWithError("the generator did not write the shortcuts");
    size_t targets = 0;
    for (auto _ : state) {
        targets = 0;
        for (const Bytes& bytes : files) {
            const std::optional<ShortcutLinkInfo> info = read_shortcut_link_info(bytes);
            targets += info && info->target ? 1 : 0;
        }
        benchmark::DoNotOptimize(targets);
    }
    state.counters["shortcuts"] = static_cast<double>(files.size());
    state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_ShortcutReader)->Unit(benchmark::kMillisecond);

void BM_ThumbnailCacheScan(benchmark::State& state) {
    const std::string path = bench_dir() + "/thumbcache_256.db";
    if (!std::filesystem::exists(path))
        (void)std::system(("python3 '" + generator() + "' bulk-cache '" + path + "' 256").c_str());
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("no cache file");
        return;
    }
    const uint64_t size = std::filesystem::file_size(path);
    size_t largest_read = 0;
    const CacheReadAt read_at = [&](uint64_t offset, std::span<uint8_t> into) -> std::optional<size_t> {
        largest_read = std::max(largest_read, into.size());
        const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (n < 0) return std::nullopt;
        return static_cast<size_t>(n);
    };
    size_t found = 0;
    for (auto _ : state) {
        ThumbnailBudget budget;
        std::vector<RecoverableFile> out;
        scan_thumbnail_cache(read_at, size, "\\Users\\bob\\thumbcache_256.db", budget, out);
        found = out.size();
        benchmark::DoNotOptimize(out);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["candidates"] = static_cast<double>(found);
    state.counters["largest_read_bytes"] = static_cast<double>(largest_read);
}
BENCHMARK(BM_ThumbnailCacheScan)->Unit(benchmark::kMillisecond);

// The yardstick of BM_ThumbnailCacheScan: the same file read through the same
// 1 MiB window and nothing searched.
void BM_CacheFileReadOnly(benchmark::State& state) {
    const std::string path = bench_dir() + "/thumbcache_256.db";
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("no cache file (run BM_ThumbnailCacheScan first)");
        return;
    }
    const uint64_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> window(THUMBNAIL_WINDOW_BYTES);
    for (auto _ : state) {
        for (uint64_t offset = 0; offset < size; offset += window.size())
            benchmark::DoNotOptimize(::pread(fd, window.data(), window.size(), static_cast<off_t>(offset)));
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CacheFileReadOnly)->Unit(benchmark::kMillisecond);

// A tmpfs tree of 200 folders of 1,000 files under Windows.old (200,200 entries,
// so the walk ends at its 199,999-entry bound) against 1,000,000 deleted results,
// 100 of whose names are in the tree. Target: under 400 ms (the wanted set built
// from the results included).
const std::string& history_tree() {
    static const std::string root = [] {
        const char* base = std::getenv("VTR_BENCH_TMP");
        const std::string dir = std::string(base ? base : "/dev/shm") + "/vtr-bench-history";
        if (!std::filesystem::exists(dir + "/done")) {
            for (int d = 0; d < 200; ++d) {
                const std::string folder = dir + "/Windows.old/Users/d" + std::to_string(d);
                std::filesystem::create_directories(folder);
                for (int f = 0; f < 1000; ++f) {
                    const int fd = ::open((folder + "/f" + std::to_string(d * 1000 + f) + ".txt").c_str(),
                                          O_CREAT | O_WRONLY, 0644);
                    if (fd >= 0) ::close(fd);
                }
            }
            const int fd = ::open((dir + "/done").c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
        return dir;
    }();
    return root;
}

// state.range(0) 1: the tree; 0: a root without backup folders, so only the set of
// wanted names is built (the split of the cost).
void BM_HistoricalWalk(benchmark::State& state) {
    const std::string dir = history_tree() + (state.range(0) ? "" : "/Windows.old");
    std::vector<RecoverableFile> results(1'000'000);
    for (size_t n = 0; n < results.size(); ++n) {
        // Every 10,000th name is in the tree (f0.txt, f10000.txt, ...).
        std::string name(n % 10'000 == 0 ? "f" : "w");
        name += std::to_string(n % 10'000 == 0 ? n / 5 : n);
        name += n % 10'000 == 0 ? ".txt" : ".docx";
        results[n].name = std::move(name);
        results[n].state = FileState::Deleted;
    }
    std::optional<VolumeRoot> root = open_root_folder(dir);
    if (!root) {
        state.SkipWithError("no tree");
        return;
    }
    size_t copies = 0;
    for (auto _ : state) {
        BeneathWalker walker(*root);
        copies = find_historical_copies(walker, results, CancelFlag{}).size();
        benchmark::DoNotOptimize(copies);
    }
    state.counters["copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_HistoricalWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Snapshot look-ups: 4 snapshot roots, each holding the 50,000 folders (the newest
// one a copy of every twentieth name), searched through find_copies_in_snapshots.
// The search looks up at most 200,000 names in all, so the counters show how far it
// got: folders listed, names looked up, copies made.
constexpr int FOLDERS = 50'000;
constexpr int NAMES_PER_FOLDER = 20;
constexpr int ROOTS = 4;

std::string snapshot_dir() {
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
    const std::string dir = snapshot_dir();
    if (std::filesystem::exists(dir + "/done")) return;
    for (int r = 0; r < ROOTS; ++r)
        for (int f = 0; f < FOLDERS; ++f) {
            const std::filesystem::path folder = std::filesystem::path(dir) / ("root" + std::to_string(r)) / folder_name(f);
            std::filesystem::create_directories(folder);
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
        auto root = open_root_folder(snapshot_dir() + "/root" + std::to_string(r));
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
