#include "refine/interim_report.h"

#include <memory>

#include "refine/noise_filter.h"

namespace vtr {

uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const RecoverableFile> results, std::span<const RecoverableFile> batch,
                                const std::vector<std::string>& warnings, ScanSink& sink) {
    auto report = std::make_shared<ScanReport>();
    report->results.reserve(results.size() + batch.size());
    report->results.insert(report->results.end(), results.begin(), results.end());
    report->results.insert(report->results.end(), batch.begin(), batch.end());
    finalize_results(report->results);
    const uint64_t count = report->results.size();
    report->id = sink.scan_id;
    report->volume = volume;
    report->options = options;
    report->started_ms = started_ms;
    report->completed_ms = std::nullopt;
    report->boot_sector = boot_summary;
    report->warnings = warnings;
    store_scan_report(sink, std::move(report));
    return count;
}

}  // namespace vtr
