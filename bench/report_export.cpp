// Export of a large report as the command writes it (temporary file, flush, rename):
// CSV and JSON of 1,000,000 candidates, with the peak memory the write adds; and the
// same texts made alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "export/csv_report.h"
#include "export/report_export.h"
#include "records/json.h"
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

// The same bytes made and handed to /dev/null: the writers' own cost, without the
// file system and the disk (which the figures above include: CPU time counts the
// kernel's copying, and wall time the flush to disk).
void produce_report(benchmark::State& state, vtr::app::ReportFormat format) {
    report();
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        auto written = format == vtr::app::ReportFormat::Csv ? vtr::app::write_csv_report(report(), fd)
                                                             : vtr::serialize_scan_report_pretty(report(), fd);
        if (!written) state.SkipWithError(vtr::fmt_recovery_error(written.error()).c_str());
    }
    ::close(fd);
    state.counters["candidates"] = CANDIDATES;
}

void BM_ProduceCsv(benchmark::State& state) { produce_report(state, vtr::app::ReportFormat::Csv); }
void BM_ProduceJson(benchmark::State& state) { produce_report(state, vtr::app::ReportFormat::Json); }

}  // namespace

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ProduceCsv)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ProduceJson)->Unit(benchmark::kMillisecond)->MinTime(3);
