// JSON forms of a large scan report: the compact session file written into memory,
// read back, and the pretty export streamed to a file. A session save: the text
// streamed to a file by the one-piece writer (the reference), by the session writer
// on 1 to 4 threads (to a file, and thrown away: the formatting alone), and the whole
// save with its flush to the device. Those are in real time: the session writer's
// work is spread over threads, and the flush waits for the device.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "records/json.h"
#include "records/sample_reports.h"
#include "sessions/session_store.h"
#include "sessions/session_text.h"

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

// Each round writes a fresh text into the same file, emptied first.
template <class Write>
void write_to_file(benchmark::State& state, Write&& write) {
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
        if (auto error = write(fd)) state.SkipWithError(error->c_str());
        bytes = lseek(fd, 0, SEEK_CUR);
    }
    close(fd);
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

template <class Written>
std::optional<std::string> failure_of(const Written& written) {
    if (written) return std::nullopt;
    return vtr::fmt_recovery_error(written.error());
}

void BM_PrettyExport(benchmark::State& state) {
    write_to_file(state, [](int fd) { return failure_of(vtr::serialize_scan_report_pretty(report(), fd)); });
}

void BM_OnePieceSessionStream(benchmark::State& state) {
    write_to_file(state, [](int fd) { return failure_of(vtr::write_scan_report_compact(report(), fd)); });
}

vtr::app::SessionTextSplit split_of(const benchmark::State& state) {
    return {static_cast<size_t>(state.range(0)), vtr::app::session_text_split().part_items};
}

void BM_SessionText(benchmark::State& state) {
    const auto split = split_of(state);
    write_to_file(state, [&](int fd) { return failure_of(vtr::app::write_session_text(report(), fd, split)); });
}

void BM_SessionTextDiscarded(benchmark::State& state) {
    report();
    const auto split = split_of(state);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        if (!vtr::app::write_session_text(report(), fd, split)) state.SkipWithError("the write failed");
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * compact_text().size()));
}

void BM_SaveSessionFile(benchmark::State& state) {
    report();
    char pattern[] = "/tmp/vtr-bench-save-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    setenv("APPDATA", dir.c_str(), 1);
    for (auto _ : state)
        if (!vtr::app::save_session_file(report())) state.SkipWithError("the save failed");
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * compact_text().size()));
}

}  // namespace

BENCHMARK(BM_CompactWrite)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadSessionFile)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PrettyExport)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OnePieceSessionStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SessionText)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SessionTextDiscarded)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SaveSessionFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
