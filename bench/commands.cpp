// The command layer at scale: a report of 1,000,000 candidates in AppState, listed as
// the page lists it; interim publication of such a report; the session listing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>

#include "core/app_state.h"
#include "commands/result_pages.h"
#include "disk/partition_listing.h"
#include "scan/scan_driver.h"
#include "records/json.h"
#include "refine/interim_report.h"
#include "sessions/session_store.h"

using namespace vtr;
using namespace vtr::app;

namespace {

// The generator indexes this table with a remainder of 10, so its length and that number must
// change together.
constexpr const char* EXTENSIONS[] = {"jpg", "docx", "txt", "mp4", "zip", "cpp", "exe", "dat", "png", "pdf"};

// Candidates spread over 5,000 folders, in path order as a finished report holds them.
std::vector<RecoverableFile> make_candidates(size_t count) {
    std::vector<RecoverableFile> results;
    results.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        RecoverableFile f;
        // The added 1 keeps the divisor above zero for counts under 5000. For 1,000,000 candidates
        // the divisor is 201, so each folder takes 201 neighbours and the numbers run from 0 to
        // 4975.
        const size_t folder = i / (count / 5000 + 1);
        // As 7 and 10 share no factor, each ten candidates in a row use all ten extensions, in the
        // order jpg, dat, zip, docx and so on.
        const char* ext = EXTENSIONS[(i * 7) % 10];
        f.id = "mft-" + std::to_string(100000 + i);
        // Scatters the numbers so that input order is not name order, which gives the name sort
        // real work. Candidate 1 becomes "File 427799.dat" and candidate 2 "File 855598.zip". The
        // modulus is prime, so numbers do not repeat within a million candidates.
        f.name = "File " + std::to_string((i * 2654435761u) % 1000003) + "." + ext;
        f.path = "C:\\Users\\Person" + std::to_string(folder % 50) + "\\Documents\\Folder" + std::to_string(folder) +
                 "\\" + f.name;
        f.extension = ext;
        f.size = (i * 7919) % 10000000;
        f.quality = static_cast<RecoveryQuality>(i % 4);
        f.source = i % 3 == 0 ? DiscoverySource::NtfsIndex : DiscoverySource::Mft;
        f.record_number = 1000 + i;
        f.parent_record = 5;
        // One candidate in five has no modified time, so sorting by that field meets absent values
        // too. The others fall within 100,000,000 ms, a little under 28 hours.
        if (i % 5 != 0) f.modified_ms = 1600000000000 + static_cast<int64_t>((i * 104729) % 100000000);
        // The last two values follow from the ones before: the start times 4096, and 3 times 4096,
        // which is 12288. They do not depend on the size set above.
        f.data_runs.push_back(DataRun{0, 4096 + i, 3, (4096 + i) * 4096, 12288});
        f.notes.push_back("Found in the current MFT; the record is marked not in use");
        results.push_back(std::move(f));
    }
    return results;
}

// Built on the first call and shared by the benchmarks that need it, which call this before their
// timed loops so the build is not measured. It is never freed, so all of them must leave the
// report unchanged.
AppState& million_state() {
    static AppState* state = [] {
        auto* s = new AppState;
        auto report = std::make_shared<ScanReport>();
        report->id = "scan-1";
        report->results = make_candidates(1000000);
        s->reports->entries.emplace("scan-1", std::move(report));
        return s;
    }();
    return *state;
}

void run_page(benchmark::State& bench, ResultPageFilter filter) {
    AppState& state = million_state();
    for (auto _ : bench) {
        auto page = list_scan_results_page(state, "scan-1", filter, 0, 800);
        // Keeps the compiler from dropping a call whose result is otherwise unused.
        benchmark::DoNotOptimize(page);
    }
}

// An empty filter leaves each field at its default, the baseline for the sorted and filtered runs
// below.
void BM_PageTypeViewUnsorted(benchmark::State& s) { run_page(s, {}); }
void BM_PageSortedByName(benchmark::State& s) {
    ResultPageFilter f;
    f.sort_by = "name";
    run_page(s, f);
}
void BM_PageSortedByModifiedDesc(benchmark::State& s) {
    ResultPageFilter f;
    f.sort_by = "modified";
    f.sort_dir = "desc";
    run_page(s, f);
}
void BM_PageDirectoryView(benchmark::State& s) {
    ResultPageFilter f;
    f.view_mode = "directory";
    run_page(s, f);
}
void BM_PageQueryAndCategory(benchmark::State& s) {
    ResultPageFilter f;
    // In the generated paths this text occurs in folders 12, 120 to 129 and 1200 to 1299, which
    // makes 111 folders of 201 candidates each.
    f.query = "Folder12";
    f.category = "Image";
    run_page(s, f);
}

void BM_SerializePage800(benchmark::State& bench) {
    // The page is fetched once, outside the loop, so that only the conversion to JSON is timed.
    auto page = list_scan_results_page(million_state(), "scan-1", {}, 0, 800);
    size_t bytes = 0;
    for (auto _ : bench) {
        std::string json = to_json_compact(*page);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
}

// One interim publication of N candidates, as a stage's end makes it.
void BM_InterimPublication(benchmark::State& bench) {
    const auto& all = million_state().reports->entries.at("scan-1")->results;
    // Views the first N candidates without copying them. The range is not checked, so the
    // benchmark's argument must not exceed the 1,000,000 that exist.
    const std::span<const RecoverableFile> results(all.data(), static_cast<size_t>(bench.range(0)));
    // One sink serves all iterations, so each of them publishes under the same scan id.
    ScanSink sink{"scan-2", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    for (auto _ : bench) {
        benchmark::DoNotOptimize(
            publish_interim_report(VolumeInfo{}, ScanOptions{}, 0, std::nullopt, results, {}, {}, sink));
    }
}

// A whole scan of the NTFS features image (Steps 0 to 3), for the share that its
// interim publications take (compare with BM_InterimPublication at its result count).
void BM_DriverScanNtfsFeatures(benchmark::State& bench) {
    const std::string image = std::string(VTR_FIXTURE_DIR) + "/ntfs-features.img";
    auto volumes = list_partitions_in_image(image);
    if (!volumes) {
        bench.SkipWithError("ntfs-features.img is not built");
        return;
    }
    const ScanOptions options{true, true, true, std::nullopt, std::nullopt, std::nullopt, false};
    size_t found = 0;
    for (auto _ : bench) {
        // The scan takes the sink by move, so each iteration needs a new one with empty maps.
        ScanSink sink{"scan-3", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
        auto report = run_volume_scan(volumes->front(), options, new_cancel_flag(), std::move(sink));
        found = report ? report->results.size() : 0;
    }
    bench.counters["results"] = static_cast<double>(found);
}

// Volume info is the one step whose name depends on its place: as the final segment it is
// "complete", anywhere else "volume". The other steps ignore the flag.
const char* segment_name(ScanStepKey step, bool last) {
    switch (step) {
        case ScanStepKey::Metadata: return "metadata";
        case ScanStepKey::ResidualMft: return "residual";
        case ScanStepKey::Signature: return "signature";
        case ScanStepKey::VolumeInfo: break;
    }
    return last ? "complete" : "volume";
}

// Whole scans through the driver, with the share of each stage's time that goes to
// interim reports and to progress lines. A stage runs from its first progress line
// to the next stage's first one, so it holds its own stage-end report (the Recent
// clues land in the residual stage, the copy sources and the final ordering in the
// signature stage). Arg 0: ntfs-features.img; arg 1: ntfs-bench.img (110,000 records).
void BM_DriverPublicationShare(benchmark::State& bench) {
    const char* name = bench.range(0) == 0 ? "/ntfs-features.img" : "/ntfs-bench.img";
    auto volumes = list_partitions_in_image(std::string(VTR_FIXTURE_DIR) + name);
    if (!volumes || volumes->empty()) {
        bench.SkipWithError("the image is not built");
        return;
    }
    const ScanOptions options{true, true, true, std::nullopt, std::nullopt, std::nullopt, false};
    struct Totals {
        double stage_ns = 0, interim_ns = 0, progress_ns = 0, interims = 0, progresses = 0;
    };
    std::map<std::string, Totals> totals;
    size_t found = 0;
    for (auto _ : bench) {
        auto timings = std::make_shared<PublicationTimings>();
        // The timings are shared with the sink, because the sink is moved into the scan and could
        // not be read afterwards.
        ScanSink sink{"scan-4", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>(), timings};
        auto report = run_volume_scan(volumes->front(), options, new_cancel_flag(), std::move(sink));
        found = report ? report->results.size() : 0;
        const auto& seg = timings->segments;
        for (size_t i = 0; i < seg.size(); ++i) {
            // A segment records only its start, so it ends where the next one begins, and the last
            // one at the end of the whole scan.
            const auto until = i + 1 < seg.size() ? seg[i + 1].start : timings->end;
            // Segments of the same name are added together, both within a scan and across
            // iterations.
            Totals& t = totals[segment_name(seg[i].step, i + 1 == seg.size())];
            t.stage_ns += std::chrono::duration<double, std::nano>(until - seg[i].start).count();
            t.interim_ns += std::chrono::duration<double, std::nano>(seg[i].interim).count();
            t.progress_ns += std::chrono::duration<double, std::nano>(seg[i].progress).count();
            t.interims += static_cast<double>(seg[i].interim_count);
            t.progresses += static_cast<double>(seg[i].progress_count);
        }
    }
    const double runs = static_cast<double>(bench.iterations());
    for (const auto& [stage, t] : totals) {
        // The percentages below divide by this time, so a stage without any is left out.
        if (t.stage_ns <= 0) continue;
        bench.counters[stage + "_ms"] = t.stage_ns / runs / 1e6;
        // Both sums cover all runs, so the ratio needs no division by their number, unlike the
        // times and counts. With 2e9 ns of stage time over two runs and 1e8 ns of it in interim
        // reports, the stage shows 1000 ms and 5 percent.
        bench.counters[stage + "_interim_pct"] = 100.0 * t.interim_ns / t.stage_ns;
        bench.counters[stage + "_progress_pct"] = 100.0 * t.progress_ns / t.stage_ns;
        bench.counters[stage + "_interims"] = t.interims / runs;
        bench.counters[stage + "_progress_lines"] = t.progresses / runs;
    }
    bench.counters["results"] = static_cast<double>(found);
}

void BM_ListSavedSessions(benchmark::State& bench) {
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/vtr-bench-sessions-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // Sends the saved sessions into the temporary folder, away from the user's own. The last
    // argument replaces an existing value, and the change holds for the rest of the process.
    setenv("APPDATA", dir.c_str(), 1);
    ScanReport report;
    // One set of candidates serves all 20 files and only the id changes, from scan-1000 to
    // scan-1019. The listing therefore faces 2,000,000 candidates on disk.
    report.results = make_candidates(100000);
    report.completed_ms = 1;
    for (int i = 0; i < 20; ++i) {
        report.id = "scan-" + std::to_string(1000 + i);
        if (!save_session_file(report)) {
            bench.SkipWithError("cannot save the sessions");
            std::filesystem::remove_all(dir);
            return;
        }
    }
    uint64_t total_bytes = 0;
    // Measured from the files themselves and before the timed loop, as the base for the throughput
    // figure.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "vantrove" / "sessions"))
        total_bytes += e.file_size();
    for (auto _ : bench) {
        auto sessions = list_saved_sessions();
        if (!sessions || sessions->size() != 20) bench.SkipWithError("sessions missing");
        benchmark::DoNotOptimize(sessions);
    }
    // The library expects the bytes of all iterations together, hence the multiplication.
    bench.SetBytesProcessed(static_cast<int64_t>(total_bytes) * bench.iterations());
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_PageTypeViewUnsorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSortedByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSortedByModifiedDesc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDirectoryView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageQueryAndCategory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializePage800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterimPublication)->Arg(2610)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverScanNtfsFeatures)->Unit(benchmark::kMillisecond);
// The argument picks the image: 0 for the features image, 1 for the large one.
BENCHMARK(BM_DriverPublicationShare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Files are parsed on several threads: the rate is over wall time, not the main thread's CPU time.
BENCHMARK(BM_ListSavedSessions)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
