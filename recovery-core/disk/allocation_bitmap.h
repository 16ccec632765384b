#pragma once
// Which allocation units (clusters or blocks) of a volume are in use, and the
// questions carving asks of it: the free byte ranges, their total, how far a free
// stretch runs, where the next free offset lies.
//
// Unit u is bit (u mod 8) of byte (u div 8), least significant bit first; 1 means
// allocated. Unit u covers bytes_per_unit bytes from start_offset + u * bytes_per_unit.
// A unit past the end of `bits` counts as allocated, no byte below start_offset is
// ever free, and bytes_per_unit 0 means nothing is free at all. The queries change
// nothing, so several threads may query one bitmap at once.
#include <cstdint>
#include <optional>
#include <vector>

#include "records/volume.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

struct ByteRange {
    uint64_t start = 0;  // byte offset from the start of the file system
    uint64_t len = 0;    // bytes
    bool operator==(const ByteRange&) const = default;
};

struct AllocationBitmap {
    Bytes bits;
    uint64_t bytes_per_unit = 0;
    uint64_t start_offset = 0;

    uint64_t unit_count() const { return static_cast<uint64_t>(bits.size()) * 8; }
};

// ceil(unit_count / 8) bytes, every bit set when `all_allocated`, else every bit
// clear (the spare bits of the last byte included).
AllocationBitmap new_allocation_bitmap(uint64_t unit_count, uint64_t bytes_per_unit, uint64_t start_offset,
                                       bool all_allocated);

// Single-unit access for the builders; units past the end are ignored (set) or
// reported allocated (query).
void set_unit_allocated(AllocationBitmap& bitmap, uint64_t unit, bool allocated);
bool is_unit_allocated(const AllocationBitmap& bitmap, uint64_t unit);

// The free ranges that start below `limit`, ascending, adjacent free units merged,
// the last range cut at the limit; no range is empty.
std::vector<ByteRange> list_unallocated_extents(const AllocationBitmap& bitmap, uint64_t limit);

// The total length of list_unallocated_extents(bitmap, limit), without building it.
uint64_t count_unallocated_bytes(const AllocationBitmap& bitmap, uint64_t limit);

// Bytes free without a break from `offset` on (the first unit counted from the
// offset's place inside it), at most `maximum`; 0 when the unit at the offset is
// allocated, beyond the bitmap or below start_offset.
uint64_t free_run_length_at(const AllocationBitmap& bitmap, uint64_t offset, uint64_t maximum);

// The first of start, start + 512, start + 1024, ... below `end` whose unit is
// free; the answer keeps the start's remainder modulo 512. Full words of allocated
// units are jumped over, never walked 512 bytes at a time.
std::optional<uint64_t> next_unallocated_offset(const AllocationBitmap& bitmap, uint64_t start, uint64_t end);

// The boot-sector values that size a volume's cluster bitmap.
struct BitmapGeometry {
    uint64_t total_sectors = 0;
    uint64_t bytes_per_sector = 0;
    uint64_t sectors_per_cluster = 0;
};

// The mounted volume's own cluster bitmap as the operating system keeps it. Linux
// offers no such query for any file system, so after the checks that need no query
// (no usable cluster count gives nothing, an unreadable volume gives its open error)
// this fails, and the scan falls back to the file system's own bitmap.
Result<std::optional<AllocationBitmap>> read_volume_bitmap(const VolumeInfo& volume, const BitmapGeometry& geometry);

}  // namespace vtr
