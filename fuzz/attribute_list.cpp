// Attribute lists on hostile bytes, and the selections and stream merge built on them.
#include <cstddef>
#include <cstdint>

#include "ntfs/attribute_list.h"
#include "ntfs/record_queries.h"
#include "ntfs/stream_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto entries = vtr::parse_attribute_list(vtr::ByteView(data, size));
    (void)vtr::find_named_data_streams(entries, "$J");
    (void)vtr::other_unnamed_data_attributes(entries, 5);
    // Entries as runs: the merge and the tail must hold on any values.
    std::vector<vtr::NtfsAttribute> pieces(2);
    for (size_t i = 0; i < entries.size(); ++i) {
        vtr::DataRun run;
        run.vcn = entries[i].starting_vcn;
        run.clusters = entries[i].base_sequence;
        if (entries[i].base_reference & 1) run.byte_offset = entries[i].base_reference;
        run.byte_len = entries[i].base_reference * 4096;
        pieces[i % 2].runs.push_back(run);
    }
    const vtr::NtfsAttribute merged = vtr::merge_attribute_list_runs("$J", std::move(pieces));
    vtr::NtfsBootSector boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = 8;
    (void)vtr::tail_extents_of_stream(boot, merged, size * 4096);
    return 0;
}
