// The FAT32, exFAT and ext4 deleted-entry walks over 110,000-file images
// (page-cached), each timed side by side with `fls -r -d` on the same image in the
// same run; the allocation maps per GiB; and the walks' peak memory per million
// entries (full against half run).
//
// The images are built on first use by scripts/fixtures/make-{fat,exfat,ext}.sh
// --bench (as root) into the fixture folder; without them the benchmarks skip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "disk/volume_reader.h"
#include "ext/ext_scan.h"
#include "fat/exfat_scan.h"
#include "fat/fat_scan.h"

namespace {

using namespace vtr;

using Walk = Result<std::vector<RecoverableFile>> (*)(VolumeReader&, std::optional<uint64_t>,
                                                      std::vector<std::string>&);

struct BenchImage {
    const char* name;
    const char* builder;
    Walk walk;
};

const BenchImage IMAGES[] = {
    {"fat32-bench.img", "make-fat.sh", walk_fat_directories},
    {"exfat-bench.img", "make-exfat.sh", walk_exfat_directories},
    {"ext4-bench.img", "make-ext.sh", scan_ext_deleted_entries},
    {"ext4-bench-debugfs.img", "make-ext.sh", scan_ext_deleted_entries},
};

std::string image_path(const BenchImage& image) { return std::string(VTR_FIXTURE_DIR) + "/" + image.name; }

bool ensure_image(const BenchImage& image) {
    if (::access(image_path(image).c_str(), R_OK) == 0) return true;
    const std::string command = std::string("bash ") + VTR_SOURCE_DIR + "/scripts/fixtures/" + image.builder + " " +
                                VTR_FIXTURE_DIR + " --bench >&2";
    return std::system(command.c_str()) == 0 && ::access(image_path(image).c_str(), R_OK) == 0;
}

void warm_page_cache(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    static char buffer[1 << 20];
    while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
    }
    std::fclose(f);
}

std::optional<VolumeReader> open_image(const std::string& path) {
    VolumeInfo volume;
    volume.id = path;
    volume.is_read_only_scan_supported = true;
    auto reader = open_volume_reader(volume);
    if (!reader) return std::nullopt;
    return std::move(*reader);
}

std::optional<size_t> run_walk(const BenchImage& image, std::optional<uint64_t> limit = std::nullopt) {
    auto reader = open_image(image_path(image));
    if (!reader) return std::nullopt;
    std::vector<std::string> warnings;
    auto found = image.walk(*reader, limit, warnings);
    if (!found) return std::nullopt;
    return found->size();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_fls_seconds(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "fls -r -d '" + path + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}

void BM_WalkVersusFls(benchmark::State& state) {
    const BenchImage& image = IMAGES[state.range(0)];
    state.SetLabel(image.name);
    if (!ensure_image(image)) {
        state.SkipWithError("bench image could not be built (needs root)");
        return;
    }
    warm_page_cache(image_path(image));
    size_t candidates = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = run_walk(image);
        best = std::min(best, seconds_since(start));
        if (!found) {
            state.SkipWithError("walk failed");
            return;
        }
        candidates = *found;
    }
    double fls_best = 1e9;
    for (int i = 0; i < 5; ++i) fls_best = std::min(fls_best, time_fls_seconds(image_path(image)));
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["walk_best_ms"] = best * 1000;
    state.counters["fls_best_ms"] = fls_best * 1000;
    state.counters["fls_over_walk"] = fls_best / best;
}
BENCHMARK(BM_WalkVersusFls)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AllocationMapPerGiB(benchmark::State& state) {
    const BenchImage& image = IMAGES[state.range(0)];
    state.SetLabel(image.name);
    if (!ensure_image(image)) {
        state.SkipWithError("bench image could not be built (needs root)");
        return;
    }
    auto reader = open_image(image_path(image));
    if (!reader) {
        state.SkipWithError("cannot open the image");
        return;
    }
    const uint64_t bytes = reader->source_length().value_or(0);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (state.range(0) == 0) ok = build_fat_allocation_bitmap(*reader, false, 0).has_value();
        if (state.range(0) == 1) ok = load_exfat_allocation_bitmap(*reader, false, 0).has_value();
        if (state.range(0) >= 2) ok = read_ext_block_bitmaps(*reader, UINT64_MAX).has_value();
        best = std::min(best, seconds_since(start));
        if (!ok) {
            state.SkipWithError("map failed");
            return;
        }
    }
    state.counters["best_ms_per_GiB"] = best * 1000 / (static_cast<double>(bytes) / (1 << 30));
}
BENCHMARK(BM_AllocationMapPerGiB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Peak resident memory of one walk (over at most `limit` entries) in a child
// process, so every measurement starts from the same parent.
double child_peak_mb(const BenchImage& image, std::optional<uint64_t> limit) {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        (void)run_walk(image, limit);
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        (void)!::write(fds[1], &peak, sizeof peak);
        ::_exit(0);
    }
    long peak = 0;
    (void)!::read(fds[0], &peak, sizeof peak);
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<double>(peak) / 1024.0;
}

// 110,000 live entries (folders' "." and ".." included on ext) in the full run, half
// as many in the half run: the growth is the cost per million entries.
void BM_WalkPeakMemory(benchmark::State& state) {
    const BenchImage& image = IMAGES[state.range(0)];
    state.SetLabel(image.name);
    if (!ensure_image(image)) {
        state.SkipWithError("bench image could not be built (needs root)");
        return;
    }
    constexpr double FULL = 110000;
    double full = 0, half = 0;
    for (auto _ : state) {
        full = child_peak_mb(image, std::nullopt);
        half = child_peak_mb(image, static_cast<uint64_t>(FULL / 2));
    }
    state.counters["peak_MB"] = full;
    state.counters["half_peak_MB"] = half;
    state.counters["MB_per_million_entries"] = (full - half) / (FULL / 2) * 1e6;
}
BENCHMARK(BM_WalkPeakMemory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
