#pragma once
// One whole scan of a fixture image through the driver, with the sink a job would
// hand it: its final report, its last interim report and its progress.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "disk/cancel_flag.h"
#include "disk/partition_listing.h"
#include "refine/noise_filter.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"

namespace vtr::test {

struct ImageScan {
    ScanSink sink;
    Result<ScanReport> outcome = fail(RecoveryError::io("not run"));

    // The last report published while the scan ran (or the final one stored).
    const ScanReport& last_stored() const { return *sink.reports->entries.at(sink.scan_id); }
};

// Whether the noise filter drops a deleted file at this manifest path ("/a/b.tmp"):
// a scan never lists it.
inline bool is_noise_path(const std::string& manifest_path) {
    RecoverableFile as_found;
    as_found.path = manifest_path;
    for (char& c : as_found.path)
        if (c == '/') c = '\\';
    as_found.name = as_found.path.substr(as_found.path.rfind('\\') + 1);
    return !is_kept_result(as_found);
}

// The report's warnings, one a line, for a failing assertion's message.
inline std::string all_warnings(const ScanReport& report) {
    std::string text;
    for (const std::string& w : report.warnings) text += w + "\n";
    return text;
}

// Whether any of the report's warnings holds `part`.
inline bool has_warning(const ScanReport& report, std::string_view part) {
    for (const std::string& w : report.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

inline ScanOptions scan_options(bool metadata, bool residual, bool signature) {
    return ScanOptions{metadata, residual, signature, std::nullopt, std::nullopt, std::nullopt, false};
}

inline ScanSink new_scan_sink(const ScanOptions& options, std::string id = "scan-42") {
    ScanSink sink{std::move(id), {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    const auto add = [&](ScanStepKey key, bool on) {
        if (on) sink.steps.push_back(ScanStep{key, std::string(scan_step_label(key)), StepStatus::Pending, 0, {}, 0, {}});
    };
    add(ScanStepKey::VolumeInfo, true);
    add(ScanStepKey::Metadata, options.metadata_scan);
    add(ScanStepKey::ResidualMft, options.raw_mft_scan);
    add(ScanStepKey::Signature, options.signature_scan);
    return sink;
}

inline VolumeInfo image_volume(const std::string& path) {
    auto volumes = list_partitions_in_image(path);
    EXPECT_TRUE(volumes.has_value() && !volumes->empty());
    return volumes->front();
}

inline ImageScan scan_image(const std::string& path, const ScanOptions& options) {
    ImageScan s{new_scan_sink(options)};
    s.outcome = run_volume_scan(image_volume(path), options, new_cancel_flag(), s.sink);
    return s;
}

}  // namespace vtr::test
