#include "refine/interim_report.h"

#include <memory>
#include <type_traits>

#include "parallel/first_touch.h"
#include "parallel/list_walk.h"
#include "refine/final_order.h"
#include "util/huge_pages.h"

namespace vtr {

static_assert(std::is_nothrow_move_assignable_v<RecoverableFile>, "lend_interim_report's parts must not fail midway");

namespace {

// `out` := the finalised list of the joined parts, copying only the candidates that
// stay. Assigning over the entries already there reuses their strings and lists,
// which is most of the cost of a copy.
void assign_finalized(std::vector<RecoverableFile>& out, std::span<const std::span<const RecoverableFile>> parts,
                      std::vector<size_t>& places) {
    places = finalized_places(parts);
    if (out.size() > places.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(places.size()), out.end());
    out.reserve(places.size());
    // The part holding each place is found by walking the handful of parts.
    for (size_t at = 0; at < places.size(); ++at) {
        size_t i = places[at];
        size_t k = 0;
        while (i >= parts[k].size()) i -= parts[k++].size();
        const RecoverableFile& file = parts[k][i];
        if (at < out.size())
            out[at] = file;
        else
            out.push_back(file);
    }
}

// Fills in everything but the list and stores the report; how many candidates it holds.
uint64_t store_filled(std::shared_ptr<ScanReport> report, const VolumeInfo& volume, const ScanOptions& options,
                      int64_t started_ms, const std::optional<NtfsBootSummary>& boot_summary,
                      const std::vector<std::string>& warnings, ScanSink& sink) {
    const uint64_t count = report->results.size();
    report->id = sink.scan_id;
    report->volume = volume;
    report->options = options;
    report->started_ms = started_ms;
    report->completed_ms = std::nullopt;
    report->boot_sector = boot_summary;
    report->warnings = warnings;
    store_interim_report(sink, std::move(report));
    return count;
}

PublicationTimings::Clock::time_point timing_start(const ScanSink& sink) {
    return sink.timings ? PublicationTimings::Clock::now() : PublicationTimings::Clock::time_point{};
}

void note_timing(ScanSink& sink, PublicationTimings::Clock::time_point started) {
    if (sink.timings) sink.timings->note_interim(started, PublicationTimings::Clock::now());
}

}  // namespace

uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const std::span<const RecoverableFile>> parts,
                                const std::vector<std::string>& warnings, ScanSink& sink,
                                std::vector<size_t>* places_out) {
    const auto started = timing_start(sink);
    std::shared_ptr<ScanReport> report = take_report_buffer(sink);
    std::vector<size_t> places;
    assign_finalized(report->results, parts, places);
    if (places_out) *places_out = std::move(places);
    const uint64_t count = store_filled(std::move(report), volume, options, started_ms, boot_summary, warnings, sink);
    note_timing(sink, started);
    return count;
}

std::shared_ptr<const ScanReport> lend_interim_report(const VolumeInfo& volume, const ScanOptions& options,
                                                      int64_t started_ms,
                                                      const std::optional<NtfsBootSummary>& boot_summary,
                                                      std::vector<RecoverableFile>& results,
                                                      const std::vector<std::string>& warnings, ScanSink& sink,
                                                      std::vector<size_t>& places) {
    const auto started = timing_start(sink);
    std::shared_ptr<ScanReport> report = take_report_buffer(sink);
    const std::span<const RecoverableFile> parts[] = {results};
    places = finalized_places(parts);
    std::vector<RecoverableFile>& out = report->results;
    if (out.size() > places.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(places.size()), out.end());
    out.reserve(places.size());
    prefer_huge_pages(out.data(), out.capacity() * sizeof(RecoverableFile));
    // The storage is usually fresh: its pages are first touched on several threads.
    grow_touched(out, places.size());
    // The moves in parts on threads: a move neither throws nor allocates, so a part
    // runs whole or not at all, and one never run is run on the calling thread.
    run_walk_items(places.size(), walk_part_count(places.size()),
                   [&](size_t at) { out[at] = std::move(results[places[at]]); });
    std::shared_ptr<const ScanReport> lent = report;
    store_filled(std::move(report), volume, options, started_ms, boot_summary, warnings, sink);
    note_timing(sink, started);
    return lent;
}

uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const RecoverableFile> results, std::span<const RecoverableFile> batch,
                                const std::vector<std::string>& warnings, ScanSink& sink,
                                std::vector<size_t>* places_out) {
    const std::span<const RecoverableFile> parts[] = {results, batch};
    return publish_interim_report(volume, options, started_ms, boot_summary, parts, warnings, sink, places_out);
}

}  // namespace vtr
