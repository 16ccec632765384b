#pragma once
// The header every attribute of a FILE record starts with, then one of its two
// forms: where a resident value lies, or a non-resident stream's runs and sizes.
// Offsets count from the attribute's first byte.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/byte_view.h"
#include "util/field_reader.h"

namespace vtr {

struct AttributeHeader {
    uint32_t type = 0;               // 0x00 ATTR_*; ATTR_END ends the list
    uint32_t length = 0;             // 0x04 the whole attribute
    uint8_t non_resident = 0;        // 0x08
    uint8_t name_units = 0;          // 0x09 UTF-16 units of the attribute's name
    uint16_t name_offset = 0;        // 0x0A
    uint16_t flags = 0;              // 0x0C compressed, encrypted, sparse
    uint16_t attribute_id = 0;       // 0x0E
};
inline constexpr size_t ATTRIBUTE_HEADER_BYTES = 16;

// The first two fields alone: what a walk over the attribute list needs to step.
struct AttributeBounds {
    uint32_t type = 0;               // 0x00
    uint32_t length = 0;             // 0x04
};
inline constexpr size_t ATTRIBUTE_BOUNDS_BYTES = 8;

struct ResidentHeader {
    uint32_t value_length = 0;       // 0x10
    uint16_t value_offset = 0;       // 0x14
};
inline constexpr size_t RESIDENT_HEADER_BYTES = 22;

struct NonResidentHeader {
    uint64_t first_vcn = 0;          // 0x10
    uint16_t runs_offset = 0;        // 0x20 where the mapping pairs start
    uint16_t compression_unit = 0;   // 0x22 log2 of clusters per compression unit
    uint64_t allocated_size = 0;     // 0x28
    uint64_t real_size = 0;          // 0x30
};
inline constexpr size_t NON_RESIDENT_HEADER_BYTES = 56;
// The initialized size follows at 0x38; an attribute too short to hold it has none.
inline constexpr size_t NON_RESIDENT_INITIALIZED_END = 0x40;
// The compression unit lies within the first 36 bytes; a shorter attribute has none.
inline constexpr size_t COMPRESSION_UNIT_END = 0x24;

// Each reads the attribute starting at `offset` in `record`; nothing when its part
// of the header does not fit in the record. They run for every attribute of every
// record a scan reads, so they are inline and test the length once up front, which
// lets the per-field checks fold away.
inline std::optional<AttributeHeader> read_attribute_header(ByteView record, size_t offset) {
    const ByteView fields = record.clamp(offset, ATTRIBUTE_HEADER_BYTES);
    if (fields.size() < ATTRIBUTE_HEADER_BYTES) return std::nullopt;
    FieldReader f(fields);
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

inline std::optional<AttributeBounds> read_attribute_bounds(ByteView record, size_t offset) {
    const ByteView fields = record.clamp(offset, ATTRIBUTE_BOUNDS_BYTES);
    if (fields.size() < ATTRIBUTE_BOUNDS_BYTES) return std::nullopt;
    FieldReader f(fields);
    AttributeBounds b;
    b.type = f.le32(0x00);
    b.length = f.le32(0x04);
    if (!f.ok()) return std::nullopt;
    return b;
}

inline std::optional<ResidentHeader> read_resident_header(ByteView record, size_t offset) {
    const ByteView fields = record.clamp(offset, RESIDENT_HEADER_BYTES);
    if (fields.size() < RESIDENT_HEADER_BYTES) return std::nullopt;
    FieldReader f(fields);
    ResidentHeader h;
    h.value_length = f.le32(0x10);
    h.value_offset = f.le16(0x14);
    if (!f.ok()) return std::nullopt;
    return h;
}

inline std::optional<NonResidentHeader> read_non_resident_header(ByteView record, size_t offset) {
    const ByteView fields = record.clamp(offset, NON_RESIDENT_HEADER_BYTES);
    if (fields.size() < NON_RESIDENT_HEADER_BYTES) return std::nullopt;
    FieldReader f(fields);
    NonResidentHeader h;
    h.first_vcn = f.le64(0x10);
    h.runs_offset = f.le16(0x20);
    h.compression_unit = f.le16(0x22);
    h.allocated_size = f.le64(0x28);
    h.real_size = f.le64(0x30);
    if (!f.ok()) return std::nullopt;
    return h;
}

// The compression unit alone, which needs only the first 36 bytes.
inline std::optional<uint16_t> read_compression_unit(ByteView record, size_t offset) {
    const ByteView fields = record.clamp(offset, COMPRESSION_UNIT_END);
    if (fields.size() < COMPRESSION_UNIT_END) return std::nullopt;
    FieldReader f(fields);
    const uint16_t unit = f.le16(0x22);
    if (!f.ok()) return std::nullopt;
    return unit;
}

}  // namespace vtr
