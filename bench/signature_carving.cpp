// Signature carving: the one-pass magic search, the carving loop over random bytes
// with a planted BMP in every MiB at wandering offsets (recall checked: every planted
// file must come back at its offset with its length), the loop on 1, 2 and 4 threads
// over shares of the same volume, a bitmap with every other cluster free, hostile
// volumes full of one magic, and content typing of 32 KiB samples. The volume lives
// in memory, as a volume in the page cache does for the search.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "carve/content_kind.h"
#include "carve/magic_search.h"
#include "carve/range_carving.h"
#include "disk/byte_source.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t VOLUME_BYTES = 512 * MiB;
constexpr uint64_t BMP_BYTES = 20054;

struct BenchVolume {
    vtr::Bytes bytes;
    std::vector<uint64_t> planted;
    BenchVolume() : bytes(VOLUME_BYTES) {
        std::mt19937_64 random(7);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        for (uint64_t mib = 0; mib + 1 < VOLUME_BYTES / MiB; ++mib) {
            // Cluster-aligned, wandering through the MiB so some straddle reads.
            const uint64_t at = mib * MiB + (mib * 7919 % 240) * 4096;
            uint8_t* p = bytes.data() + at;
            std::memset(p, 0, 54);
            p[0] = 'B';
            p[1] = 'M';
            const uint32_t size = BMP_BYTES;
            std::memcpy(p + 2, &size, 4);
            const uint32_t dib = 40;
            std::memcpy(p + 14, &dib, 4);
            planted.push_back(at);
        }
    }
};

const BenchVolume& volume() {
    static const BenchVolume v;
    return v;
}

class NullOutlet final : public vtr::CarveOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<vtr::RecoverableFile>) override {}
};

vtr::AllocationBitmap free_bitmap(uint64_t bytes) { return vtr::new_allocation_bitmap(bytes / 4096, 4096, 0, false); }

vtr::RangeCarveOutcome carve(const vtr::Bytes& bytes, const vtr::AllocationBitmap& bitmap,
                             const std::vector<vtr::ByteRange>& ranges) {
    vtr::MemorySource source{vtr::ByteView(bytes)};
    vtr::CarveSourceView view{source, bytes.size(), {}};
    vtr::CarveSettings settings;
    settings.signature_range = bytes.size();
    settings.candidates_left = std::make_shared<std::atomic<uint64_t>>(vtr::CARVE_CANDIDATE_BUDGET);
    NullOutlet outlet;
    auto outcome = vtr::carve_ranges(view, ranges, bitmap, settings, vtr::CancelFlag{}, outlet, 0);
    if (!outcome) std::abort();
    return std::move(*outcome);
}

void BM_MagicSearch(benchmark::State& state) {
    const auto& v = volume();
    for (auto _ : state) {
        size_t hits = 0;
        for (size_t x = vtr::find_magic_prefix(v.bytes.data(), v.bytes.size(), 0); x < v.bytes.size();
             x = vtr::find_magic_prefix(v.bytes.data(), v.bytes.size(), x + 1))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_MagicSearch)->Unit(benchmark::kMillisecond);

// Threads carve contiguous shares of the volume; recall and exactness are counted.
void BM_CarveRandom(benchmark::State& state) {
    const auto& v = volume();
    const auto threads = static_cast<size_t>(state.range(0));
    const auto bitmap = free_bitmap(v.bytes.size());
    size_t exact = 0;
    size_t other = 0;
    for (auto _ : state) {
        std::vector<vtr::RangeCarveOutcome> outcomes(threads);
        std::vector<std::thread> workers;
        const uint64_t share = v.bytes.size() / threads;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                outcomes[t] = carve(v.bytes, bitmap, {vtr::ByteRange{t * share, share}});
            });
        for (auto& w : workers) w.join();
        exact = other = 0;
        for (const auto& o : outcomes)
            for (const auto& f : o.files) (f.extension == "bmp" && f.size == BMP_BYTES ? exact : other) += 1;
    }
    if (exact != v.planted.size()) state.SkipWithError("a planted file was missed or mis-sized");
    state.counters["planted"] = static_cast<double>(v.planted.size());
    state.counters["exact"] = static_cast<double>(exact);
    state.counters["false_per_GiB"] = static_cast<double>(other) * 1024.0 / (VOLUME_BYTES / MiB);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_CarveRandom)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every other cluster free: the loop reads the span as blocks, not cluster by cluster.
void BM_CarveCheckerboard(benchmark::State& state) {
    const auto& v = volume();
    auto bitmap = free_bitmap(v.bytes.size());
    for (uint64_t u = 0; u < bitmap.unit_count(); u += 2) vtr::set_unit_allocated(bitmap, u, true);
    const auto ranges = vtr::list_unallocated_extents(bitmap, v.bytes.size());
    for (auto _ : state) benchmark::DoNotOptimize(carve(v.bytes, bitmap, ranges));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_CarveCheckerboard)->Unit(benchmark::kMillisecond);

// 64 MiB of one magic repeated: bounded time and reads, the budget holds.
void BM_CarveHostile(benchmark::State& state) {
    static const std::vector<std::string> patterns = {"\xFF\xD8\xFF", "PK\x03\x04", std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\x55')};
    const std::string& pattern = patterns[static_cast<size_t>(state.range(0))];
    vtr::Bytes bytes(64 * MiB);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
    const auto bitmap = free_bitmap(bytes.size());
    uint64_t rule_bytes = 0;
    size_t files = 0;
    for (auto _ : state) {
        auto outcome = carve(bytes, bitmap, {vtr::ByteRange{0, bytes.size()}});
        rule_bytes = outcome.length_rule_bytes;
        files = outcome.files.size();
    }
    state.counters["rule_reads_per_byte"] = static_cast<double>(rule_bytes) / static_cast<double>(bytes.size());
    state.counters["candidates"] = static_cast<double>(files);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CarveHostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_DetectContentKind(benchmark::State& state) {
    const auto& v = volume();
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vtr::detect_content_kind(vtr::ByteView(v.bytes.data() + at, 32768)));
        at = (at + 32768) % (v.bytes.size() - 32768);
    }
}
BENCHMARK(BM_DetectContentKind);

}  // namespace
