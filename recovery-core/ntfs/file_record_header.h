#pragma once
// The fixed header of a FILE record, and the update-sequence header it shares with
// index blocks and $LogFile pages (whose own layout is in ntfs/log_page.h): the one
// place their offsets are written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/byte_view.h"
#include "util/field_reader.h"

namespace vtr {

// Low 48 bits of a file reference: the record number (the high 16 are its sequence).
constexpr uint64_t FILE_REFERENCE_RECORD_MASK = 0xFFFFFFFFFFFFULL;

inline constexpr std::string_view FILE_RECORD_MAGIC = "FILE";
inline constexpr std::string_view INDEX_BLOCK_MAGIC = "INDX";

// The first 8 bytes of every structure protected by an update sequence.
struct MultiSectorHeader {
    uint32_t magic = 0;                     // 0x00 "FILE", "INDX", "RCRD"
    uint16_t update_sequence_offset = 0;    // 0x04
    uint16_t update_sequence_count = 0;     // 0x06 the check value, then one per sector
};
inline constexpr size_t MULTI_SECTOR_HEADER_BYTES = 8;

// Read for every record and index block a scan touches, so inline, with the length
// tested once up front: the per-field checks then fold away.
namespace detail {
inline MultiSectorHeader multi_sector_fields(FieldReader& f) {
    MultiSectorHeader h;
    h.magic = f.le32(0x00);
    h.update_sequence_offset = f.le16(0x04);
    h.update_sequence_count = f.le16(0x06);
    return h;
}
}  // namespace detail

// Nothing when fewer than 8 bytes are given.
inline std::optional<MultiSectorHeader> read_multi_sector_header(ByteView bytes) {
    const ByteView fields = bytes.clamp(0, MULTI_SECTOR_HEADER_BYTES);
    if (fields.size() < MULTI_SECTOR_HEADER_BYTES) return std::nullopt;
    FieldReader f(fields);
    const MultiSectorHeader h = detail::multi_sector_fields(f);
    if (!f.ok()) return std::nullopt;
    return h;
}

inline constexpr uint16_t FILE_RECORD_IN_USE = 0x0001;
inline constexpr uint16_t FILE_RECORD_DIRECTORY = 0x0002;

struct FileRecordHeader {
    MultiSectorHeader multi_sector;         // 0x00
    uint16_t sequence_number = 0;           // 0x10
    uint16_t first_attribute_offset = 0;    // 0x14
    uint16_t flags = 0;                     // 0x16 FILE_RECORD_IN_USE, FILE_RECORD_DIRECTORY
    uint32_t bytes_in_use = 0;              // 0x18
    uint64_t base_reference = 0;            // 0x20 the base record of an extension record; 0 in a base record
    uint32_t record_number = 0;             // 0x2C 0 when the writer left it out

    bool in_use() const { return (flags & FILE_RECORD_IN_USE) != 0; }
    bool is_directory() const { return (flags & FILE_RECORD_DIRECTORY) != 0; }
    uint64_t base_record() const { return base_reference & FILE_REFERENCE_RECORD_MASK; }
};
inline constexpr size_t FILE_RECORD_HEADER_BYTES = 48;

// The header's fields; nothing when fewer than 48 bytes are given. The magic is
// not checked here: callers that need "FILE" say so.
inline std::optional<FileRecordHeader> read_file_record_header(ByteView record) {
    const ByteView fields = record.clamp(0, FILE_RECORD_HEADER_BYTES);
    if (fields.size() < FILE_RECORD_HEADER_BYTES) return std::nullopt;
    FieldReader f(fields);
    FileRecordHeader h;
    h.multi_sector = detail::multi_sector_fields(f);
    h.sequence_number = f.le16(0x10);
    h.first_attribute_offset = f.le16(0x14);
    h.flags = f.le16(0x16);
    h.bytes_in_use = f.le32(0x18);
    h.base_reference = f.le64(0x20);
    h.record_number = f.le32(0x2C);
    if (!f.ok()) return std::nullopt;
    return h;
}

}  // namespace vtr
