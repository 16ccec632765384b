// Export of a large report as the command writes it (temporary file, flush, rename):
// CSV and JSON of 1,000,000 candidates, with the peak memory the write adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "export/report_export.h"
#include "util/errors.h"
#include "records/sample_reports.h"

namespace {

constexpr size_t CANDIDATES = 1'000'000;

const vtr::ScanReport& report() {
    static const vtr::ScanReport r = vtr::testing::sample_report(CANDIDATES);
    return r;
}

// Kibibytes of a /proc/self/status line ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

void export_report(benchmark::State& state, vtr::app::ReportFormat format) {
    report();
    char dir[] = "/tmp/vtr-bench-export-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("cannot create a folder in /tmp");
        return;
    }
    const std::string path = std::string(dir) + "/report";
    long growth_kib = 0;
    for (auto _ : state) {
        // The peak is reset so it measures this write alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS");
        auto written = vtr::app::write_scan_report_file(report(), format, path);
        if (!written) state.SkipWithError(vtr::fmt_recovery_error(written.error()).c_str());
        growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    }
    std::remove(path.c_str());
    ::rmdir(dir);
    state.counters["candidates"] = CANDIDATES;
    state.counters["peak_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
}

void BM_ExportCsv(benchmark::State& state) { export_report(state, vtr::app::ReportFormat::Csv); }
void BM_ExportJson(benchmark::State& state) { export_report(state, vtr::app::ReportFormat::Json); }

}  // namespace

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->MinTime(3);
