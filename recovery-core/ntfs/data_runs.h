#pragma once
// Mapping pairs of non-resident attributes and values of resident ones, read from a
// record buffer at an attribute offset.
#include <cstdint>
#include <vector>

#include "records/ntfs_summary.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

struct DecodedRuns {
    std::vector<DataRun> runs;
    uint64_t real_size = 0;
    uint64_t allocated_size = 0;
};

// Decodes the mapping pairs of the non-resident attribute at `attribute_offset`.
// Errors: "unexpected end of structure" (header cut off), "invalid data run" (a
// header byte with impossible widths or fields past the buffer). The list ends at a
// 0 header byte or at the end of the buffer.
Result<DecodedRuns> decode_data_runs(ByteView record, size_t attribute_offset, uint16_t bytes_per_sector,
                                     uint8_t sectors_per_cluster);

struct ResidentValue {
    Bytes bytes;
    uint64_t length = 0;
};

// Copies the value of the resident attribute at `attribute_offset`. Errors:
// "unexpected end of structure", "resident data exceeds record" (bounded by the
// buffer, not by the attribute).
Result<ResidentValue> read_resident_value(ByteView record, size_t attribute_offset);

// The value of a resident attribute without copying it, same checks.
Result<ByteView> resident_value_view(ByteView record, size_t attribute_offset);

}  // namespace vtr
