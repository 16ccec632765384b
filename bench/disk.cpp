// Reading, bitmap queries and the partition sweep at the sizes real disks have.
// Scratch images go to /tmp and are removed when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/partition_listing.h"
#include "disk/volume_reader.h"
#include "util/saturating.h"

// Counts heap allocations, to show that reads allocate nothing per call.
// The counting operator new below takes its memory from malloc, so the matching
// deletes free it; GCC cannot see the pairing and warns at -O3.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<uint64_t> g_allocations{0};
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1024 * MiB;

struct ScratchFile {
    std::string path;
    explicit ScratchFile(std::string p) : path(std::move(p)) {}
    ~ScratchFile() { ::unlink(path.c_str()); }
};

// A 1 GiB image written once with non-zero bytes, then read once so it is in the
// page cache.
const std::string& cached_image() {
    static ScratchFile file("/tmp/vtr-bench-read-" + std::to_string(::getpid()) + ".img");
    static bool made = [] {
        int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> chunk(16 * MiB);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + 7);
        for (uint64_t done = 0; done < GiB; done += chunk.size())
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
        ::close(fd);
        return true;
    }();
    (void)made;
    return file.path;
}

void BM_ReadImage16MiB(benchmark::State& state) {
    auto reader = vtr::open_volume_reader(vtr::raw_source_volume(cached_image()));
    if (!reader) {
        state.SkipWithError("cannot open the scratch image");
        return;
    }
    std::vector<uint8_t> buffer(16 * MiB);
    for (uint64_t at = 0; at < GiB; at += buffer.size()) {  // warm
        if (!vtr::read_volume_at(*reader, at, buffer)) {
            state.SkipWithError("cannot read the scratch image");
            return;
        }
    }
    uint64_t reads = 0;
    const uint64_t allocations_before = g_allocations.load();
    for (auto _ : state) {
        for (uint64_t at = 0; at < GiB; at += buffer.size()) {
            if (!vtr::read_volume_at(*reader, at, buffer)) state.SkipWithError("read failed");
            ++reads;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GiB));
    state.counters["allocations_per_read"] =
        static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(reads);
}
BENCHMARK(BM_ReadImage16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 64 MiB bitmap (512 Mi units), 99% allocated. Argument 0: free space in runs of
// 1 to 64 units; argument 1: every free unit alone (the most extents possible).
const vtr::AllocationBitmap& bitmap_99(int64_t scattered) {
    static vtr::AllocationBitmap maps[2];
    auto& b = maps[scattered];
    if (b.bits.empty()) {
        b = vtr::new_allocation_bitmap(64 * MiB * 8, 4096, 0, true);
        std::mt19937_64 rng(42);
        const uint64_t units = b.unit_count();
        uint64_t freed = 0;
        while (freed < units / 100) {
            const uint64_t start = rng() % units;
            const uint64_t length = scattered ? 1 : 1 + rng() % 64;
            for (uint64_t u = start; u < start + length && u < units; ++u) {
                if (vtr::is_unit_allocated(b, u)) ++freed;
                vtr::set_unit_allocated(b, u, false);
            }
        }
    }
    return b;
}

void BM_ListFreeExtents64MiB(benchmark::State& state) {
    const auto& b = bitmap_99(state.range(0));
    size_t extents = 0;
    for (auto _ : state) {
        auto list = vtr::list_unallocated_extents(b, vtr::U64_MAX);
        extents = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["extents"] = static_cast<double>(extents);
}
BENCHMARK(BM_ListFreeExtents64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CountFreeBytes64MiB(benchmark::State& state) {
    const auto& b = bitmap_99(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vtr::count_unallocated_bytes(b, vtr::U64_MAX));
}
BENCHMARK(BM_CountFreeBytes64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1 TiB of 4 KiB clusters all allocated, the first free one just behind it.
void BM_NextFreeAcross1TiB(benchmark::State& state) {
    static vtr::AllocationBitmap b = [] {
        auto m = vtr::new_allocation_bitmap(1024 * GiB / 4096 + 64, 4096, 0, true);
        vtr::set_unit_allocated(m, 1024 * GiB / 4096 + 3, false);
        return m;
    }();
    for (auto _ : state) {
        auto next = vtr::next_unallocated_offset(b, 0, vtr::U64_MAX);
        if (next != 1024 * GiB + 3 * 4096) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_NextFreeAcross1TiB)->Unit(benchmark::kMicrosecond);

// A 256 GiB sparse image used as a disk: no table, nothing to find, every MiB probed.
void BM_Sweep256GiB(benchmark::State& state) {
    static ScratchFile file("/tmp/vtr-bench-sweep-" + std::to_string(::getpid()) + ".img");
    if (::truncate(file.path.c_str(), 0) != 0) {
        int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT, 0600);
        ::close(fd);
    }
    if (::truncate(file.path.c_str(), static_cast<off_t>(256 * GiB)) != 0) {
        state.SkipWithError("cannot make the sparse image");
        return;
    }
    vtr::PhysicalDiskInfo disk{file.path, 0, 256 * GiB, vtr::StorageMediaKind::Unknown};
    for (auto _ : state) {
        auto listed = vtr::list_partitions_on_disk(disk, vtr::new_cancel_flag());
        if (!listed || !listed->empty()) state.SkipWithError("unexpected listing");
    }
}
BENCHMARK(BM_Sweep256GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
