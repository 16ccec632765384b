/*
 * Plain data for one scan: the volume it ran on, the options it ran with, and what it found. A
 * ScanReport owns all its parts by value, so a copy is independent of the original.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/candidate.h"
#include "records/ntfs_summary.h"
#include "records/volume.h"

namespace vtr {

struct ScanOptions {
    bool metadata_scan = false;
    bool raw_mft_scan = false;
    bool signature_scan = false;
    // For each limit, absent differs from 0, also when two option sets are compared.
    std::optional<uint64_t> max_mft_records;
    std::optional<uint64_t> max_raw_mft_bytes;
    std::optional<uint64_t> max_signature_bytes;
    bool full_usn_scan = false;

    bool operator==(const ScanOptions&) const = default;
};

// The whole outcome of one scan; also the session file.
struct ScanReport {
    std::string id;
    VolumeInfo volume;
    ScanOptions options;
    int64_t started_ms = 0;
    std::optional<int64_t> completed_ms;
    std::optional<NtfsBootSummary> boot_sector;
    std::vector<RecoverableFile> results;
    std::vector<std::string> warnings;

    bool operator==(const ScanReport&) const = default;
};

}  // namespace vtr
