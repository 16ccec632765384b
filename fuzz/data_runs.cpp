// Mapping pairs, resident values and the name readers on hostile bytes. The first
// byte picks the attribute offset, the second the sectors-per-cluster byte. Decoded
// runs also go through the $MFT's run-list check, as record 0's would on an 8 MiB
// volume whose $MFT starts at cluster 4.
#include <cstddef>
#include <cstdint>

#include "ntfs/byte_readers.h"
#include "ntfs/data_runs.h"
#include "ntfs/mft_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t attribute_offset = data[0] & 0x0F;
    const uint8_t sectors_per_cluster = data[1];
    const vtr::ByteView record(data + 2, size - 2);
    auto runs = vtr::decode_data_runs(record, attribute_offset, 512, sectors_per_cluster);
    if (runs) {
        uint64_t total = 0;
        for (const vtr::DataRun& run : runs->runs) total += run.byte_len;   // wrapping is fine here
        volatile uint64_t sink = total;
        (void)sink;
        vtr::NtfsBootSector boot;
        boot.bytes_per_sector = 512;
        boot.sectors_per_cluster = sectors_per_cluster;
        boot.clusters_per_file_record = -10;
        boot.mft_lcn = 4;
        boot.total_sectors = 16383;
        if (const auto geometry = vtr::validate_ntfs_geometry(boot))
            (void)vtr::check_mft_runs(runs->runs, *geometry, boot.mft_lcn, runs->real_size);
    }
    (void)vtr::read_resident_value(record, attribute_offset);
    if (auto name = vtr::read_utf16_name(record, attribute_offset, data[1])) (void)vtr::is_plausible_file_name(*name);
    (void)vtr::find_subslice(record, vtr::ByteView(data, 4 < size ? 4 : size));
    return 0;
}
