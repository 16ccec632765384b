// FILE records: update-sequence fixups, then the attribute walk, on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/file_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vtr::NtfsBootSector boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = size > 0 ? data[size - 1] : 8;   // covers the 2^(256-v) encoding too
    boot.clusters_per_file_record = -10;

    std::vector<uint8_t> buffer(data, data + size);
    auto parsed = vtr::parse_file_record(buffer, 7, boot);
    if (parsed && *parsed) {
        // Touch what a scan reads from a parsed record.
        const vtr::MftRecord& r = **parsed;
        volatile size_t sink = r.data_runs.size() + r.attributes.size() + r.notes.size();
        (void)sink;
        (void)vtr::get_index_block_size(r);
    }
    // The walk on its own, as the $LogFile carver runs it, and the header helpers.
    const vtr::ByteView view(data, size);
    (void)vtr::walk_record_attributes(view, 7, boot.bytes_per_sector, boot.sectors_per_cluster);
    (void)vtr::record_used_length(view);
    (void)vtr::header_record_number(view, 1);
    return 0;
}
