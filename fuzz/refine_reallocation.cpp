// The reallocation check over arbitrary bitmaps and runs: equal to a unit-by-unit
// walk on bitmaps up to 4,096 units, with and without the running counts, and no
// overflow in the offset arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/allocation_counts.h"
#include "refine/reallocation.h"

namespace {

// Decodes a bitmap and up to eight runs from the input, finds with a slow walk whether a run meets
// an allocated unit, and traps when flag_reallocated_results marks the file differently. The
// decoding steps share one cursor, so their order decides what each byte means; near the end of
// the input take64 fills the missing high bytes with zeros.
uint64_t take64(const uint8_t*& p, const uint8_t* end) {
    uint64_t v = 0;
    const size_t n = end - p < 8 ? static_cast<size_t>(end - p) : 8;
    std::memcpy(&v, p, n);
    p += n;
    return v;
}

// Unit by unit, as the plain rule reads.
bool reference(const vtr::AllocationBitmap& b, const vtr::DataRun& run) {
    if (!run.byte_offset || run.byte_len == 0) return false;
    if (b.bytes_per_unit == 0 || *run.byte_offset < b.start_offset) return true;
    // Start plus length can pass 64 bits, and a wrapped end would stop the walk early.
    const unsigned __int128 start = *run.byte_offset - b.start_offset;
    const unsigned __int128 end = start + run.byte_len;
    for (unsigned __int128 u = start / b.bytes_per_unit; u * b.bytes_per_unit < end; ++u) {
        // A unit past the bitmap counts as allocated, which also bounds the walk however long the
        // run is.
        if (u >= b.unit_count() || vtr::is_unit_allocated(b, static_cast<uint64_t>(u))) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    if (size < 4) return 0;
    AllocationBitmap b;
    // A first byte of 9 gives units of 1 << 9 = 512 bytes, and one divisible by 5 gives the zero
    // unit size.
    b.bytes_per_unit = *p++ % 5 == 0 ? 0 : uint64_t{1} << (*(p - 1) % 13);
    b.start_offset = (*p++ % 4) * 512;
    const size_t bytes = std::min<size_t>(*p++ * 2, 512);
    for (size_t i = 0; i < bytes && p < end; ++i) b.bits.push_back(*p++);
    std::vector<DataRun> runs;
    while (end - p >= 9 && runs.size() < 8) {
        const uint8_t shape = *p++;
        DataRun run;
        uint64_t offset = take64(p, end) >> (shape % 48);
        // Moves the run into the last 64 KiB of the offset range, where adding its length can
        // overflow.
        if (shape & 0x80) offset = UINT64_MAX - (offset & 0xFFFF);
        if (!(shape & 0x40)) run.byte_offset = offset;
        run.byte_len = end - p >= 8 ? take64(p, end) >> ((shape >> 3) % 64) : 0;
        runs.push_back(run);
    }
    const AllocationCounts counts = count_allocated_units(b);
    bool expected = false;
    for (const DataRun& run : runs) expected = expected || reference(b, run);
    for (const AllocationCounts* c : {static_cast<const AllocationCounts*>(nullptr), &counts}) {
        RecoverableFile f;
        f.data_runs = runs;
        std::vector<RecoverableFile> one{f};
        flag_reallocated_results(one, &b, c);
        if ((one[0].quality == RecoveryQuality::OverwrittenRisk) != (expected && !runs.empty())) __builtin_trap();
    }
    return 0;
}
