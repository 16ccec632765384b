// Step 1 of an NTFS scan over a 110,000-file image (page-cached), timed side by side
// with `fls -r -d` on the same image in the same run; peak memory per million MFT
// records; and USN record parsing from memory.
//
// The image is built on first use by scripts/fixtures/make-ntfs-scan.sh --bench (as
// root) into the fixture folder; without it the scan benchmarks skip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs/usn.h"
#include "ntfs_scan/metadata_scan.h"
#include "sink/scan_sink.h"
#include "support/ntfs_generators.h"

namespace {

using namespace vtr;

const std::string BENCH_IMAGE = std::string(VTR_FIXTURE_DIR) + "/ntfs-bench.img";

bool ensure_image() {
    if (::access(BENCH_IMAGE.c_str(), R_OK) == 0) return true;
    std::string command = std::string("bash ") + VTR_SOURCE_DIR + "/scripts/fixtures/make-ntfs-scan.sh " +
                          VTR_FIXTURE_DIR + " --bench >&2";
    return std::system(command.c_str()) == 0 && ::access(BENCH_IMAGE.c_str(), R_OK) == 0;
}

// Reads the whole image once so every timed run reads from the page cache.
void warm_page_cache() {
    std::FILE* f = std::fopen(BENCH_IMAGE.c_str(), "rb");
    if (!f) return;
    static char buffer[1 << 20];
    while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
    }
    std::fclose(f);
}

struct Step1Outcome {
    size_t candidates = 0;
    uint64_t records = 0;
};

std::optional<Step1Outcome> run_step1(std::optional<uint64_t> record_limit = std::nullopt) {
    VolumeInfo volume;
    volume.id = BENCH_IMAGE;
    volume.fs_type = "NTFS";
    volume.is_read_only_scan_supported = true;
    auto reader = open_volume_reader(volume);
    if (!reader) return std::nullopt;
    auto sector = read_volume_bytes(*reader, 0, 512);
    if (!sector) return std::nullopt;
    auto boot = parse_ntfs_boot_sector(*sector);
    if (!boot) return std::nullopt;
    ScanSink sink{"bench",
                  {ScanStep{ScanStepKey::Metadata, "m", StepStatus::Pending, 0, std::nullopt, 0, std::nullopt}},
                  std::make_shared<ScanProgressMap>(),
                  std::make_shared<ScanReportMap>()};
    uint64_t overall = 0, total = 1, discovered = 0;
    std::vector<RecoverableFile> results, preview;
    std::vector<std::string> warnings;
    ScanOptions options;
    std::optional<NtfsBootSummary> summary = summarize_boot_sector(*boot);
    StageProgressContext progress{sink, overall, 1, total, discovered, 1};
    StageMergeContext merge{results, preview, nullptr, volume, options, 0, summary, warnings, sink, discovered};
    auto out = run_ntfs_metadata_scan(*reader, *boot, record_limit, false, CancelFlag(), progress, merge);
    if (!out) return std::nullopt;
    return Step1Outcome{out->size(), sink.steps[0].scanned};
}

double time_fls_seconds() {
    auto start = std::chrono::steady_clock::now();
    std::string command = "fls -r -d '" + BENCH_IMAGE + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ChildPeak {
    double peak_mb = 0;   // the child's peak resident memory
    double scan_mb = 0;   // the part of it above what the child held before the scan
    uint64_t records = 0;
};

// Peak resident memory of one Step 1 (over at most `record_limit` records) in a
// child process, so every measurement starts from the same parent.
ChildPeak measure_child_peak(std::optional<uint64_t> record_limit) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        auto result = run_step1(record_limit);
        ::getrusage(RUSAGE_SELF, &after);
        uint64_t values[3] = {static_cast<uint64_t>(before.ru_maxrss), static_cast<uint64_t>(after.ru_maxrss),
                              result ? result->records : 0};
        (void)!::write(pipe_fd[1], values, sizeof values);
        ::_exit(0);
    }
    uint64_t values[3] = {0, 0, 0};
    (void)!::read(pipe_fd[0], values, sizeof values);
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ChildPeak{static_cast<double>(values[1]) / 1024.0,
                     static_cast<double>(values[1] - std::min(values[0], values[1])) / 1024.0, values[2]};
}

// Peak resident memory of one Step 1, per million records. It runs first, so the
// children start from a parent that has not yet held the other benchmarks' lists (a
// fork inherits the parent's resident pages in its peak).
//
// On an image of 110,000 records the peak divided by the records overstates what a
// million records cost, since it includes what the scan holds whatever the volume's
// size. The scan is also measured over the first half of the records: the growth
// between the two runs is the cost per record ("slope_MB_per_million_records"), and
// what the full run holds beyond it the part that does not grow ("fixed_MB"). Both
// figures are reported, beside the plain ratios.
void BM_Step1PeakMemory(benchmark::State& state) {
    if (!ensure_image()) {
        state.SkipWithError("ntfs-bench.img could not be built");
        return;
    }
    ChildPeak full, half;
    for (auto _ : state) {
        full = measure_child_peak(std::nullopt);
        half = measure_child_peak(full.records / 2);
    }
    const double per_million = 1e6;
    state.counters["peak_MB"] = full.peak_mb;
    state.counters["scan_MB"] = full.scan_mb;
    state.counters["MB_per_million_records"] =
        full.records ? full.peak_mb * per_million / static_cast<double>(full.records) : 0;
    state.counters["scan_MB_per_million_records"] =
        full.records ? full.scan_mb * per_million / static_cast<double>(full.records) : 0;
    state.counters["half_peak_MB"] = half.peak_mb;
    if (full.records > half.records) {
        const double slope = (full.peak_mb - half.peak_mb) / static_cast<double>(full.records - half.records);
        state.counters["slope_MB_per_million_records"] = slope * per_million;
        state.counters["fixed_MB"] = full.peak_mb - slope * static_cast<double>(full.records);
    }
}
BENCHMARK(BM_Step1PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Step1VersusFls(benchmark::State& state) {
    if (!ensure_image()) {
        state.SkipWithError("ntfs-bench.img could not be built (needs root, ntfs-3g)");
        return;
    }
    warm_page_cache();
    Step1Outcome outcome;
    double step1_best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = run_step1();
        step1_best = std::min(step1_best,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!result) {
            state.SkipWithError("Step 1 failed on ntfs-bench.img");
            return;
        }
        outcome = *result;
        benchmark::DoNotOptimize(outcome);
    }
    // The reference, measured in the same run over the same cached image.
    double fls_best = 1e9;
    for (int i = 0; i < 3; ++i) fls_best = std::min(fls_best, time_fls_seconds());
    state.counters["candidates"] = static_cast<double>(outcome.candidates);
    state.counters["mft_records"] = static_cast<double>(outcome.records);
    state.counters["fls_seconds"] = fls_best;
    // Best against best: the load of a shared machine only ever slows a run down.
    state.counters["step1_best_seconds"] = step1_best;
    state.counters["fls_over_step1"] = fls_best / step1_best;
    state.counters["step1_seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Step1VersusFls)->Unit(benchmark::kMillisecond)->MinTime(2.0);


// parse_usn_records over 256 MiB of V2 and V3 records in memory, window by window.
void BM_UsnParseFromMemory(benchmark::State& state) {
    std::vector<gen::UsnSpec> specs;
    for (int i = 0; i < 4096; ++i) {
        gen::UsnSpec s;
        s.name = "document-" + std::to_string(i) + (i % 3 ? ".docx" : ".jpg");
        s.file_reference = 1000 + i;
        s.reason = i % 7 ? 0x80000002 : 0x80000200;
        s.major_version = i % 5 ? 2 : 3;
        specs.push_back(s);
    }
    const Bytes block = gen::make_usn_stream(specs);
    Bytes stream;
    while (stream.size() < (256u << 20)) stream.insert(stream.end(), block.begin(), block.end());
    // In 4 MiB windows, as the journal pass reads the stream.
    constexpr size_t WINDOW = 4u << 20;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (size_t at = 0; at < stream.size(); at += WINDOW) {
            auto records = parse_usn_records(ByteView(stream).clamp(at, WINDOW), at);
            found += records.size();
            benchmark::DoNotOptimize(records);
        }
    }
    state.counters["records"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_UsnParseFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace
