#include "refine/interim_report.h"

#include <memory>

#include "refine/final_order.h"

namespace vtr {

namespace {

// `out` := the finalised list of results followed by batch, copying only the
// candidates that stay. Assigning over the entries already there reuses their
// strings and lists, which is most of the cost of a copy.
void assign_finalized(std::vector<RecoverableFile>& out, std::span<const RecoverableFile> results,
                      std::span<const RecoverableFile> batch, std::vector<size_t>& places) {
    places = finalized_places(results, batch);
    if (out.size() > places.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(places.size()), out.end());
    out.reserve(places.size());
    for (size_t at = 0; at < places.size(); ++at) {
        const size_t i = places[at];
        const RecoverableFile& file = i < results.size() ? results[i] : batch[i - results.size()];
        if (at < out.size())
            out[at] = file;
        else
            out.push_back(file);
    }
}

}  // namespace

uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const RecoverableFile> results, std::span<const RecoverableFile> batch,
                                const std::vector<std::string>& warnings, ScanSink& sink,
                                std::vector<size_t>* places_out) {
    const auto started = sink.timings ? PublicationTimings::Clock::now() : PublicationTimings::Clock::time_point{};
    std::shared_ptr<ScanReport> report = take_report_buffer(sink);
    std::vector<size_t> places;
    assign_finalized(report->results, results, batch, places);
    if (places_out) *places_out = std::move(places);
    const uint64_t count = report->results.size();
    report->id = sink.scan_id;
    report->volume = volume;
    report->options = options;
    report->started_ms = started_ms;
    report->completed_ms = std::nullopt;
    report->boot_sector = boot_summary;
    report->warnings = warnings;
    store_interim_report(sink, std::move(report));
    if (sink.timings) sink.timings->note_interim(started, PublicationTimings::Clock::now());
    return count;
}

}  // namespace vtr
