// JSON forms of a large scan report: the compact session file written into memory,
// read back, and the pretty export streamed to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "records/json.h"
#include "records/sample_reports.h"

namespace {

constexpr size_t CANDIDATES = 200'000;

const vtr::ScanReport& report() {
    static const vtr::ScanReport r = vtr::testing::sample_report(CANDIDATES);
    return r;
}

const std::string& compact_text() {
    static const std::string text = [] {
        std::string out;
        vtr::serialize_scan_report_compact(report(), out);
        return out;
    }();
    return text;
}

void BM_CompactWrite(benchmark::State& state) {
    compact_text();    // builds the report outside the timed loop
    for (auto _ : state) {
        std::string out;    // a fresh buffer, as a session save has
        vtr::serialize_scan_report_compact(report(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * compact_text().size()));
    state.counters["candidates"] = CANDIDATES;
}

void BM_ReadSessionFile(benchmark::State& state) {
    const std::string& text = compact_text();
    for (auto _ : state) {
        auto parsed = vtr::parse_scan_report(text);
        if (!parsed) state.SkipWithError(vtr::fmt_recovery_error(parsed.error()).c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PrettyExport(benchmark::State& state) {
    report();
    char path[] = "/tmp/vtr-bench-report-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("cannot create a file in /tmp");
        return;
    }
    off_t bytes = 0;
    for (auto _ : state) {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("cannot reset the file");
        auto written = vtr::serialize_scan_report_pretty(report(), fd);
        if (!written) state.SkipWithError(vtr::fmt_recovery_error(written.error()).c_str());
        bytes = lseek(fd, 0, SEEK_CUR);
    }
    close(fd);
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

}  // namespace

BENCHMARK(BM_CompactWrite)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadSessionFile)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PrettyExport)->Unit(benchmark::kMillisecond)->MinTime(3);
