#pragma once
// Putting a stream back together from the pieces that an attribute list spreads over
// a base record and its extension records, and mapping the newest bytes of a stream
// to the volume.
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/file_record.h"

namespace vtr {

// One piece of a stream mapped to the volume.
struct StreamExtent {
    uint64_t stream_offset = 0;
    uint64_t volume_offset = 0;
    uint64_t length = 0;

    bool operator==(const StreamExtent&) const = default;
};

// Stable sort by vcn, then byte_offset (absent last), then byte_len.
void sort_data_runs(std::vector<DataRun>& runs);

// Joins the pieces of one stream: all runs in run order without consecutive
// duplicates (same vcn, byte_offset and byte_len), the first resident value, the
// largest size, the given name.
NtfsAttribute merge_attribute_list_runs(std::string name, std::vector<NtfsAttribute> pieces);

// The last `window_bytes` of a non-resident stream's data as volume extents in
// stream order, counted back from its data size (the run total when the size is 0),
// never reaching past it. Sparse runs are passed over without using the window.
std::vector<StreamExtent> tail_extents_of_stream(const NtfsBootSector& boot, const NtfsAttribute& stream,
                                                 uint64_t window_bytes);

// Gives the bytes of a stream from its initialized size on no place on the volume,
// so that a candidate read through `runs` gets zeros there, as the file system gives
// them (the clusters past it may hold anything: another file's bytes, or the file's
// own before its size was changed). Positions count in run order, as recovery reads
// the runs; the run that holds the initialized size is split there. Only the record's
// $DATA sizes are read (its runs may have been moved into `runs`). Nothing changes
// when the record gives no initialized size below its data size, or when the stream
// is compressed (its runs hold compression units, not the stream's bytes).
void unmap_past_initialized_size(std::vector<DataRun>& runs, const MftRecord& record);

}  // namespace vtr
