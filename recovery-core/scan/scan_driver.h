#pragma once
// The scan driver: one whole scan of one volume, partition or image, step by step.
// Step 0 reads the volume's geometry; on NTFS Step 1 scans the current MFT and
// Step 2 carves residual FILE records; on FAT, exFAT and ext the deleted-entry scan
// stands in for the metadata step; Recent clues follow; Step 3 carves by signature
// in unallocated space; copies from system copy sources come last, before the final
// ordering. Everything the scan reports leaves through the sink.
#include <cstdint>
#include <memory>
#include <string>

#include "disk/cancel_flag.h"
#include "records/scan_report.h"
#include "sink/scan_sink.h"
#include "util/result.h"

namespace vtr {

// Scans `volume` and returns the final report, or the error that ended the scan
// (ScanStopped when the stop flag was seen at one of the driver's test points).
Result<ScanReport> run_volume_scan(VolumeInfo volume, const ScanOptions& options, CancelFlag cancel,
                                   ScanSink sink);

// The same for a caller that keeps the report shared (a scan job, which stores it
// and saves it): the report the driver published last becomes the final one in
// place, its end time set, when it holds the final list and nothing but the sink's
// map holds it, so the final list is never built twice; else a new report is
// returned. Either way the map keeps what it held, ended or not.
Result<std::shared_ptr<const ScanReport>> run_volume_scan_shared(VolumeInfo volume, const ScanOptions& options,
                                                                 CancelFlag cancel, ScanSink sink);

// Finds the listed volume whose id, or else mount point, is `volume_id`, then runs
// the driver on it. A volume that is not found fails at once and publishes nothing.
Result<ScanReport> start_volume_scan(const std::string& volume_id, const ScanOptions& options, CancelFlag cancel,
                                     ScanSink sink);

Result<std::shared_ptr<const ScanReport>> start_volume_scan_shared(const std::string& volume_id,
                                                                   const ScanOptions& options, CancelFlag cancel,
                                                                   ScanSink sink);

// Worker count of a carving stage over `bytes` on a machine with `parallelism`
// hardware threads (0: unknown): more than one only for solid-state media and at
// least 128 MiB, at most 4.
uint64_t choose_carve_worker_count(uint64_t bytes, const VolumeInfo& volume, unsigned parallelism);
// The same for this machine.
uint64_t choose_carve_worker_count(uint64_t bytes, const VolumeInfo& volume);

// ScanStopped when the flag is raised.
Result<void> check_scan_cancelled(const CancelFlag& cancel);

}  // namespace vtr
