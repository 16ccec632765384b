// One whole scan (file systems and signatures) of an image through a source that
// fails every request touching chosen stretches, as a disk with unreadable sectors
// does, each failed request taking a chosen time, as a failing disk's retries do.
// Meant to run once per process, timed from outside (bench/unreadable_ranges.py):
//   VTR_BENCH_IMAGE         the image (default: the FAT16 fixture of the test build)
//   VTR_BENCH_BAD           stretches "START-END,..." in bytes of the image; END may
//                           be empty for "to the end"; none: a clean source
//   VTR_BENCH_FAILED_READ_MS  the time every failed request takes (default 0)
// It prints "vtr unreadable: requests=N failed=F results=R" and the scan's warnings.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "disk/cancel_flag.h"
#include "disk/partition_listing.h"
#include "disk/read_hook.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"

namespace {

using Stretch = std::pair<uint64_t, uint64_t>;

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

std::vector<Stretch> parse_stretches(const std::string& text) {
    std::vector<Stretch> stretches;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t dash = item.find('-');
        if (dash == std::string::npos) continue;
        const uint64_t start = std::strtoull(item.substr(0, dash).c_str(), nullptr, 10);
        const std::string end = item.substr(dash + 1);
        stretches.emplace_back(start, end.empty() ? UINT64_MAX : std::strtoull(end.c_str(), nullptr, 10));
    }
    return stretches;
}

vtr::ScanSink bench_sink(const vtr::ScanOptions& options) {
    vtr::ScanSink sink{"scan-bench", {}, std::make_shared<vtr::ScanProgressMap>(),
                       std::make_shared<vtr::ScanReportMap>()};
    const auto add = [&](vtr::ScanStepKey key, bool on) {
        if (on)
            sink.steps.push_back(vtr::ScanStep{key, std::string(vtr::scan_step_label(key)), vtr::StepStatus::Pending, 0,
                                               {}, 0, {}});
    };
    add(vtr::ScanStepKey::VolumeInfo, true);
    add(vtr::ScanStepKey::Metadata, options.metadata_scan);
    add(vtr::ScanStepKey::Signature, options.signature_scan);
    return sink;
}

void BM_ScanThroughUnreadableStretches(benchmark::State& state) {
    const std::string image = env_or("VTR_BENCH_IMAGE", std::string(VTR_FIXTURE_DIR) + "/fat16.img");
    const std::vector<Stretch> stretches = parse_stretches(env_or("VTR_BENCH_BAD", ""));
    const auto failed_read = std::chrono::milliseconds(std::strtoull(env_or("VTR_BENCH_FAILED_READ_MS", "0").c_str(),
                                                                     nullptr, 10));
    auto volumes = vtr::list_partitions_in_image(image);
    if (!volumes || volumes->empty()) {
        state.SkipWithError(("no volume in " + image).c_str());
        return;
    }
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> failed{0};
    vtr::set_source_fault_hook(std::make_shared<const vtr::SourceFaultHook>(
        [&](const vtr::VolumeInfo&, uint64_t offset, size_t length) {
            requests.fetch_add(1, std::memory_order_relaxed);
            for (const auto& [start, end] : stretches) {
                if (offset < end && offset + length > start) {
                    failed.fetch_add(1, std::memory_order_relaxed);
                    // The disk's own retries before it gives up on the sector.
                    if (failed_read.count() > 0) std::this_thread::sleep_for(failed_read);
                    return EIO;
                }
            }
            return 0;
        }));
    const vtr::ScanOptions options{true, false, true, std::nullopt, std::nullopt, std::nullopt, false};
    size_t results = 0;
    std::vector<std::string> warnings;
    for (auto _ : state) {
        auto report = vtr::run_volume_scan(volumes->front(), options, vtr::new_cancel_flag(), bench_sink(options));
        if (!report) {
            state.SkipWithError("the scan failed");
            break;
        }
        results = report->results.size();
        warnings = report->warnings;
    }
    vtr::set_source_fault_hook(nullptr);
    state.counters["requests"] = static_cast<double>(requests.load());
    state.counters["failed"] = static_cast<double>(failed.load());
    std::printf("vtr unreadable: requests=%llu failed=%llu results=%zu\n",
                static_cast<unsigned long long>(requests.load()), static_cast<unsigned long long>(failed.load()),
                results);
    for (const std::string& w : warnings) std::printf("vtr warning: %s\n", w.c_str());
}
BENCHMARK(BM_ScanThroughUnreadableStretches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
