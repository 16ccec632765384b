#include "ntfs/data_runs.h"

#include "ntfs/attribute_header.h"
#include "ntfs/boot_sector.h"
#include "util/saturating.h"

namespace vtr {

namespace {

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
    const auto attribute = read_non_resident_header(record, attribute_offset);
    if (!attribute) return fail(end_of_structure());
    const uint64_t cluster = cluster_size_bytes(bytes_per_sector, sectors_per_cluster);
    DecodedRuns decoded;
    decoded.allocated_size = attribute->allocated_size;
    decoded.real_size = attribute->real_size;
    uint64_t vcn = attribute->first_vcn;
    const size_t length = record.size();
    size_t p = static_cast<size_t>(sat_add(attribute_offset, attribute->runs_offset));
    int64_t previous_lcn = 0;
    // Each pair: a header byte (length width low, offset width high), the length,
    // then the signed offset from the previous run's LCN.
    while (const auto header_byte = record.u8(p)) {
        const uint8_t header = *header_byte;
        if (header == 0) break;
        const size_t length_width = header & 0x0F;
        const size_t offset_width = header >> 4;
        if (offset_width > 8 || length_width == 0 || length_width > 8) return fail(invalid_run());
        const size_t next = p + 1 + length_width + offset_width;
        if (next > length) return fail(invalid_run());
        DataRun run;
        run.vcn = vcn;
        run.clusters = record.le_n(p + 1, length_width).value_or(0);   // inside: next <= length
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
    const auto attribute = read_resident_header(record, attribute_offset);
    if (!attribute) return fail(end_of_structure());
    const auto value = record.slice(attribute_offset + attribute->value_offset, attribute->value_length);
    if (!value) return fail(RecoveryError::invalid_ntfs("resident data exceeds record"));
    return *value;
}

Result<ResidentValue> read_resident_value(ByteView record, size_t attribute_offset) {
    const ByteView value = TRY(resident_value_view(record, attribute_offset));
    return ResidentValue{value.to_bytes(), value.size()};
}

}  // namespace vtr
