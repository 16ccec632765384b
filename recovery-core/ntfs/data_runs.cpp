#include "ntfs/data_runs.h"

#include "ntfs/boot_sector.h"
#include "util/saturating.h"

namespace vtr {

namespace {

constexpr size_t NONRESIDENT_HEADER_BYTES = 56;
constexpr size_t RESIDENT_HEADER_BYTES = 22;

RecoveryError invalid_run() { return RecoveryError::invalid_ntfs("invalid data run"); }
RecoveryError end_of_structure() { return RecoveryError::invalid_ntfs("unexpected end of structure"); }

// Sign-extends a little-endian field of 1 to 8 bytes.
int64_t read_signed_field(ByteView bytes, size_t offset, size_t width) {
    uint64_t v = bytes.le_n(offset, width).value_or(0);
    if (width < 8 && (v >> (8 * width - 1)) & 1) v |= ~0ULL << (8 * width);
    return static_cast<int64_t>(v);
}

}  // namespace

Result<DecodedRuns> decode_data_runs(ByteView record, size_t attribute_offset, uint16_t bytes_per_sector,
                                     uint8_t sectors_per_cluster) {
    if (!record.has(attribute_offset, NONRESIDENT_HEADER_BYTES)) return fail(end_of_structure());
    const size_t a = attribute_offset;
    const uint64_t cluster = cluster_size_bytes(bytes_per_sector, sectors_per_cluster);
    DecodedRuns decoded;
    decoded.allocated_size = record.le64_at(a + 40);
    decoded.real_size = record.le64_at(a + 48);
    uint64_t vcn = record.le64_at(a + 16);
    const size_t length = record.size();
    size_t p = static_cast<size_t>(sat_add(a, record.le16_at(a + 32)));
    int64_t previous_lcn = 0;
    while (p < length) {
        const uint8_t header = record[p];
        if (header == 0) break;
        const size_t length_width = header & 0x0F;
        const size_t offset_width = header >> 4;
        if (offset_width > 8 || length_width == 0 || length_width > 8) return fail(invalid_run());
        const size_t next = p + 1 + length_width + offset_width;
        if (next > length) return fail(invalid_run());
        DataRun run;
        run.vcn = vcn;
        run.clusters = record.le_n(p + 1, length_width).value_or(0);
        if (offset_width > 0) {
            const int64_t delta = read_signed_field(record, p + 1 + length_width, offset_width);
            // Wrapping signed addition; a negative LCN makes the run sparse but still
            // anchors the next delta.
            previous_lcn = static_cast<int64_t>(static_cast<uint64_t>(previous_lcn) + static_cast<uint64_t>(delta));
            if (previous_lcn >= 0) {
                run.lcn = static_cast<uint64_t>(previous_lcn);
                run.byte_offset = sat_mul(*run.lcn, cluster);
            }
        }
        run.byte_len = sat_mul(run.clusters, cluster);
        vcn = sat_add(vcn, run.clusters);
        decoded.runs.push_back(run);
        p = next;
    }
    return decoded;
}

Result<ByteView> resident_value_view(ByteView record, size_t attribute_offset) {
    if (!record.has(attribute_offset, RESIDENT_HEADER_BYTES)) return fail(end_of_structure());
    const uint64_t value_length = record.le32_at(attribute_offset + 16);
    const uint64_t value_start = attribute_offset + record.le16_at(attribute_offset + 20);
    if (!record.has(value_start, value_length))
        return fail(RecoveryError::invalid_ntfs("resident data exceeds record"));
    return ByteView(record.data() + value_start, value_length);
}

Result<ResidentValue> read_resident_value(ByteView record, size_t attribute_offset) {
    const ByteView value = TRY(resident_value_view(record, attribute_offset));
    return ResidentValue{value.to_bytes(), value.size()};
}

}  // namespace vtr
