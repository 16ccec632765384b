#pragma once
#include <cstdint>
#include <optional>

namespace vtr {

// One extent of a stream. Byte offsets are relative to the start of the file
// system (the reader adds the source's read_offset). lcn and byte_offset are both
// present or both absent; both absent means a sparse run of byte_len zero bytes.
// Readers locate a run by byte_offset and byte_len, never by lcn and clusters.
struct DataRun {
    uint64_t vcn = 0;
    std::optional<uint64_t> lcn;
    uint64_t clusters = 0;
    std::optional<uint64_t> byte_offset;
    uint64_t byte_len = 0;

    bool is_sparse() const { return !byte_offset.has_value(); }
    bool operator==(const DataRun&) const = default;
};

// The geometry of a scanned NTFS volume, as written into the scan report.
struct NtfsBootSummary {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint64_t bytes_per_cluster = 0;
    uint64_t total_sectors = 0;
    uint64_t mft_lcn = 0;
    uint64_t file_record_size = 0;

    bool operator==(const NtfsBootSummary&) const = default;
};

}  // namespace vtr
