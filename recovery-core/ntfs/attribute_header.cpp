/*
 * Decodes the fixed part of an NTFS attribute's header from the bytes at `offset` in a FILE
 * record. Each function clamps the record to the bytes its form needs, reads the fields at offsets
 * from the attribute's first byte, and asks the reader once at the end whether all of them fitted.
 * A caller therefore gets a complete header or nothing.
 */
#include "ntfs/attribute_header.h"

#include "util/field_reader.h"

namespace vtr {

std::optional<AttributeHeader> read_attribute_header(ByteView record, size_t offset) {
    FieldReader f(record.clamp(offset, ATTRIBUTE_HEADER_BYTES));
    AttributeHeader h;
    h.type = f.le32(0x00);
    h.length = f.le32(0x04);
    h.non_resident = f.u8(0x08);
    h.name_units = f.u8(0x09);
    h.name_offset = f.le16(0x0A);
    h.flags = f.le16(0x0C);
    h.attribute_id = f.le16(0x0E);
    if (!f.ok()) return std::nullopt;
    return h;
}

std::optional<AttributeBounds> read_attribute_bounds(ByteView record, size_t offset) {
    FieldReader f(record.clamp(offset, ATTRIBUTE_BOUNDS_BYTES));
    AttributeBounds b;
    b.type = f.le32(0x00);
    b.length = f.le32(0x04);
    if (!f.ok()) return std::nullopt;
    return b;
}

// Does not test the non-resident flag. In a non-resident attribute these offsets fall inside
// first_vcn, so the caller must know the form first.
std::optional<ResidentHeader> read_resident_header(ByteView record, size_t offset) {
    FieldReader f(record.clamp(offset, RESIDENT_HEADER_BYTES));
    ResidentHeader h;
    h.value_length = f.le32(0x10);
    h.value_offset = f.le16(0x14);
    if (!f.ok()) return std::nullopt;
    return h;
}

std::optional<NonResidentHeader> read_non_resident_header(ByteView record, size_t offset) {
    FieldReader f(record.clamp(offset, NON_RESIDENT_HEADER_BYTES));
    NonResidentHeader h;
    h.first_vcn = f.le64(0x10);
    h.runs_offset = f.le16(0x20);
    h.compression_unit = f.le16(0x22);
    h.allocated_size = f.le64(0x28);
    h.real_size = f.le64(0x30);
    if (!f.ok()) return std::nullopt;
    return h;
}

// The unit is the last two of the 36 bytes, so it can be read where the 56 of
// read_non_resident_header do not fit.
std::optional<uint16_t> read_compression_unit(ByteView record, size_t offset) {
    FieldReader f(record.clamp(offset, COMPRESSION_UNIT_END));
    const uint16_t unit = f.le16(0x22);
    if (!f.ok()) return std::nullopt;
    return unit;
}

}  // namespace vtr
