#pragma once
// Interim reports: while a scan runs, the candidates found so far are published as
// a ScanReport under the scan id, so the page can list them before the scan ends.
// It lives above the sink because each publication finalises its copy with the
// result ordering of this folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/scan_report.h"
#include "sink/scan_sink.h"

namespace vtr {

// Copies `results` then `batch`, finalises the copy (noise filter, order,
// de-duplication), stores it as an immutable report without completed_ms under the
// sink's scan id and returns how many candidates it holds. The inputs stay as they
// are. Never fails. With `places_out`, the places in `results` then `batch` of the
// candidates it holds, in its order (finalized_places), so that a caller can turn its
// own list into the same final list without ordering it again.
uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const RecoverableFile> results, std::span<const RecoverableFile> batch,
                                const std::vector<std::string>& warnings, ScanSink& sink,
                                std::vector<size_t>* places_out = nullptr);
// The same over the lists of `parts` joined in order: a stage shows lists it keeps
// for itself without first copying them into one.
uint64_t publish_interim_report(const VolumeInfo& volume, const ScanOptions& options, int64_t started_ms,
                                const std::optional<NtfsBootSummary>& boot_summary,
                                std::span<const std::span<const RecoverableFile>> parts,
                                const std::vector<std::string>& warnings, ScanSink& sink,
                                std::vector<size_t>* places_out = nullptr);

// The same over `results` alone, moving the candidates it holds out of the list
// instead of copying them: their places in `results` are left emptied, and `places`
// says which (finalized_places of the list), so the caller can copy them back from
// the returned report, the one stored. The stage-end report of a list the driver
// may never read again costs no copy.
std::shared_ptr<const ScanReport> lend_interim_report(const VolumeInfo& volume, const ScanOptions& options,
                                                      int64_t started_ms,
                                                      const std::optional<NtfsBootSummary>& boot_summary,
                                                      std::vector<RecoverableFile>& results,
                                                      const std::vector<std::string>& warnings, ScanSink& sink,
                                                      std::vector<size_t>& places);

}  // namespace vtr
