#pragma once
// The header every attribute of a FILE record starts with, then one of its two
// forms: where a resident value lies, or a non-resident stream's runs and sizes.
// Offsets count from the attribute's first byte.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/byte_view.h"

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
// The compression unit lies within the first 36 bytes; a shorter attribute has none.
inline constexpr size_t COMPRESSION_UNIT_END = 0x24;

// Each reads the attribute starting at `offset` in `record`; nothing when its part
// of the header does not fit in the record.
std::optional<AttributeHeader> read_attribute_header(ByteView record, size_t offset);
std::optional<AttributeBounds> read_attribute_bounds(ByteView record, size_t offset);
std::optional<ResidentHeader> read_resident_header(ByteView record, size_t offset);
std::optional<NonResidentHeader> read_non_resident_header(ByteView record, size_t offset);
// The compression unit alone, which needs only the first 36 bytes.
std::optional<uint16_t> read_compression_unit(ByteView record, size_t offset);

}  // namespace vtr
