// Recovery and preview at full size, from a page-cached image.
//   BM_RecoverFromCachedImage: one 512 MiB candidate (four runs) written into a
//     tmpfs folder (or the folder named by VTR_BENCH_OUT) with its SHA-256 and
//     byte statistics; bytes/s is the figure.
//   BM_Preview32MiB: the preview_file_content command through the dispatcher, from
//     the call to the compact JSON reply, for a candidate larger than the 32 MiB cap.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "util/huge_pages.h"
#include "records/json.h"
#include "recover/output_file.h"
#include "recover/preview.h"
#include "recover/recover_files.h"

namespace {

constexpr uint64_t MiB = 1048576;
constexpr uint64_t IMAGE_BYTES = 576 * MiB;
constexpr uint64_t CANDIDATE_BYTES = 512 * MiB;

// The image: pseudo-random bytes (so the output is neither degenerate nor mostly
// zero), read once so that it sits in the page cache.
const std::string& cached_image() {
    static const std::string path = [] {
        const std::string p = "/tmp/vtr-bench-recover.img";
        std::error_code ec;
        if (!std::filesystem::exists(p, ec) || std::filesystem::file_size(p, ec) != IMAGE_BYTES) {
            std::vector<uint64_t> block(MiB / 8);
            std::mt19937_64 rng(42);
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (uint64_t done = 0; done < IMAGE_BYTES; done += MiB) {
                for (auto& v : block) v = rng();
                if (::write(fd, block.data(), MiB) != static_cast<ssize_t>(MiB)) std::abort();
            }
            ::close(fd);
        }
        std::vector<char> sink(MiB);
        const int fd = ::open(p.c_str(), O_RDONLY);
        while (::read(fd, sink.data(), sink.size()) > 0) {
        }
        ::close(fd);
        return p;
    }();
    return path;
}

vtr::ScanReport bench_report(uint64_t size) {
    vtr::ScanReport report;
    report.id = "scan-bench";
    report.volume.id = cached_image();
    report.volume.is_read_only_scan_supported = true;
    report.volume.fs_type = "NTFS";
    vtr::RecoverableFile file;
    file.id = "mft-bench";
    file.name = "big.bin";
    file.path = "\\big.bin";
    file.size = size;
    // Four fragments, out of volume order.
    const uint64_t quarter = size / 4;
    const uint64_t starts[] = {32 * MiB, 300 * MiB, 16 * MiB + 4096, 420 * MiB};
    for (int i = 0; i < 4; ++i)
        file.data_runs.push_back({static_cast<uint64_t>(i) * quarter / 4096, starts[i] / 4096, quarter / 4096,
                                  starts[i], quarter});
    report.results.push_back(file);
    return report;
}

void BM_RecoverFromCachedImage(benchmark::State& state) {
    const vtr::ScanReport report = bench_report(CANDIDATE_BYTES);
    const std::string out = std::getenv("VTR_BENCH_OUT") ? std::getenv("VTR_BENCH_OUT") : "/dev/shm/vtr-bench-recover-out";
    for (auto _ : state) {
        auto outcome = vtr::recover_files(report, {"mft-bench"}, out, {});
        if (!outcome || outcome->recovered.size() != 1) {
            state.SkipWithError("recovery failed");
            break;
        }
        benchmark::DoNotOptimize(outcome->recovered[0].sha256);
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CANDIDATE_BYTES));
}
BENCHMARK(BM_RecoverFromCachedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy loop into /dev/null: what the engine costs without the output
// file system's own page allocation (which this machine's tmpfs needs about
// 0.3 s per 512 MiB for).
void BM_CopyLoopToNull(benchmark::State& state) {
    const vtr::ScanReport report = bench_report(CANDIDATE_BYTES);
    auto reader = vtr::open_volume_reader(report.volume);
    vtr::CopyScratch scratch;
    for (auto _ : state) {
        const vtr::UniqueFd null_file(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        vtr::RecoveryOutput output(null_file.get(), scratch);
        for (const auto& run : report.results[0].data_runs)
            if (!vtr::write_volume_extent(*reader, output, *run.byte_offset, run.byte_len)) state.SkipWithError("read");
        output.settle();
        benchmark::DoNotOptimize(output.digest.finish_hex());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CANDIDATE_BYTES));
}
BENCHMARK(BM_CopyLoopToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Preview32MiB(benchmark::State& state) {
    vtr::app::AppState app;
    app.reports->entries["scan-bench"] = std::make_shared<const vtr::ScanReport>(bench_report(64 * MiB));
    const nlohmann::ordered_json args = {{"scanId", "scan-bench"}, {"fileId", "mft-bench"}, {"maxBytes", 32 * MiB}};
    size_t reply_bytes = 0;
    for (auto _ : state) {
        vtr::app::CommandAnswer answer;
        vtr::app::invoke_dispatcher(app, "preview_file_content", args,
                                    [&](vtr::app::CommandAnswer a) { answer = std::move(a); });
        if (!answer.ok) {
            state.SkipWithError(answer.json.c_str());
            break;
        }
        reply_bytes = answer.json.size();
        benchmark::DoNotOptimize(answer.json.data());
    }
    state.counters["reply_MB"] = static_cast<double>(reply_bytes) / 1e6;
}
BENCHMARK(BM_Preview32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The byte statistics alone, over 64 MiB held in memory.
void BM_OutputStats(benchmark::State& state) {
    std::vector<uint8_t> bytes(64 * MiB);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 1);
    for (auto _ : state) {
        vtr::OutputByteStats stats;
        for (size_t at = 0; at < bytes.size(); at += MiB) stats.update(vtr::ByteView(bytes.data() + at, MiB));
        benchmark::DoNotOptimize(stats.zeros);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OutputStats)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JSON reply alone, for 32 MiB of bytes.
void BM_PreviewJson32MiB(benchmark::State& state) {
    vtr::PreviewContent content{"mft-bench", std::vector<uint8_t>(32 * MiB), true};
    for (size_t i = 0; i < content.bytes.size(); ++i) content.bytes[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        std::string json = vtr::to_json_compact(content);
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_PreviewJson32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same writer into a string reserved for the reply's size and backed by huge
// pages: what the reply costs once page faults are out of the way.
void BM_PreviewJson32MiBReserved(benchmark::State& state) {
    vtr::PreviewContent content{"mft-bench", std::vector<uint8_t>(32 * MiB), true};
    for (size_t i = 0; i < content.bytes.size(); ++i) content.bytes[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        std::string json;
        json.reserve(content.bytes.size() * 4 + 64);
        vtr::prefer_huge_pages(json.data(), json.capacity());
        vtr::write_json_compact(content, json);
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_PreviewJson32MiBReserved)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes alone, without the JSON reply.
void BM_PreviewBytes32MiB(benchmark::State& state) {
    const vtr::ScanReport report = bench_report(64 * MiB);
    for (auto _ : state) {
        auto content = vtr::build_preview_content(report, "mft-bench", 32 * MiB, {});
        if (!content) state.SkipWithError("preview failed");
        benchmark::DoNotOptimize(content->bytes.data());
    }
}
BENCHMARK(BM_PreviewBytes32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
