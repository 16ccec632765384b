#pragma once
// Runs Step 1 over an image the way the scan driver does: one reader, the boot
// sector, the two stage contexts over counters and lists owned here.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs_scan/metadata_scan.h"
#include "sink/scan_sink.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"

namespace vtr::test {

struct Step1Run {
    ScanSink sink{"scan-test",
                  {ScanStep{ScanStepKey::VolumeInfo, "v", StepStatus::Completed, 1, 1, 0, std::nullopt},
                   ScanStep{ScanStepKey::Metadata, "m", StepStatus::Pending, 0, std::nullopt, 0, std::nullopt}},
                  std::make_shared<ScanProgressMap>(),
                  std::make_shared<ScanReportMap>()};
    uint64_t overall = 0;
    uint64_t total_units = 1;
    uint64_t discovered = 0;
    std::vector<RecoverableFile> results;
    std::vector<RecoverableFile> preview;
    std::vector<std::string> warnings;
    VolumeInfo volume;
    ScanOptions options;
    std::optional<NtfsBootSummary> summary;
    NtfsBootSector boot;
    std::optional<VolumeReader> reader;

    // Opens the image and reads its boot sector; false (with a test failure) otherwise.
    bool open(const std::string& image) {
        volume.id = image;
        volume.fs_type = "NTFS";
        volume.is_read_only_scan_supported = true;
        auto opened = open_volume_reader(volume);
        if (!opened) {
            ADD_FAILURE() << "cannot open " << image << ": " << fmt_recovery_error(opened.error());
            return false;
        }
        reader.emplace(std::move(*opened));
        auto sector = read_volume_bytes(*reader, 0, 512);
        auto parsed = sector ? parse_ntfs_boot_sector(*sector) : Result<NtfsBootSector>(fail(sector.error()));
        if (!parsed) {
            ADD_FAILURE() << "no NTFS boot sector in " << image;
            return false;
        }
        boot = *parsed;
        summary = summarize_boot_sector(boot);
        return true;
    }

    Result<std::vector<RecoverableFile>> run(std::optional<uint64_t> limit = {}, bool full_usn = false,
                                             const CancelFlag& cancel = CancelFlag()) {
        StageProgressContext progress{sink, overall, 1, total_units, discovered, 1};
        StageMergeContext merge{results, preview, nullptr, volume, options, 0, summary, warnings, sink, discovered};
        // The merges' throttle reads the sink's clock, which a test may set.
        merge.last_publish = merge.stage_start = sink.clock();
        return run_ntfs_metadata_scan(*reader, boot, limit, full_usn, cancel, progress, merge);
    }
};

// "\a\b" -> "/a/b", as The Sleuth Kit writes paths.
inline std::string slash_path(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The candidate's bytes as recovery would read them.
inline std::optional<std::string> read_candidate(VolumeReader& reader, const RecoverableFile& file) {
    return read_candidate_bytes(reader, file);
}

}  // namespace vtr::test
