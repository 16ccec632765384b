#pragma once
// The $FILE_NAME structure: a fixed part of 66 bytes, then the name in UTF-16. The
// same bytes are the value of a record's $FILE_NAME attribute, the key of a
// directory index entry, and what is left of either in slack; each of those
// readers applies its own tests to what is decoded here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/byte_view.h"
#include "util/field_reader.h"

namespace vtr {

// The fixed part, as stored.
struct FileNameFields {
    uint64_t parent_reference = 0;   // 0x00 the parent's record number in the low 48 bits
    uint64_t created = 0;            // 0x08 FILETIME
    uint64_t modified = 0;           // 0x10 FILETIME
    uint64_t accessed = 0;           // 0x20 FILETIME
    uint64_t allocated_size = 0;     // 0x28
    uint64_t real_size = 0;          // 0x30
    uint32_t flags = 0;              // 0x38 file attribute flags (0x10000000: directory)
    uint8_t name_units = 0;          // 0x40 UTF-16 units of the name, which starts at 0x42
    uint8_t name_namespace = 0;      // 0x41 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
};
inline constexpr size_t FILE_NAME_FIXED_BYTES = 66;

// One $FILE_NAME structure, decoded.
struct FileNameAttr {
    std::string name;
    uint64_t parent_reference = 0;   // low 48 bits of the parent reference
    uint64_t allocated_size = 0;
    uint64_t real_size = 0;
    int64_t created_ms = 0;
    int64_t modified_ms = 0;
    int64_t accessed_ms = 0;
    uint32_t flags = 0;              // file attribute flags (0x10000000: directory)

    bool operator==(const FileNameAttr&) const = default;
};

// The fixed part at the start of `bytes`; nothing when fewer than 66 bytes are given.
inline std::optional<FileNameFields> read_file_name_fields(ByteView bytes) {
    if (bytes.size() < FILE_NAME_FIXED_BYTES) return std::nullopt;
    FieldReader f(bytes);
    FileNameFields fields;
    fields.parent_reference = f.le64(0x00);
    fields.created = f.le64(0x08);
    fields.modified = f.le64(0x10);
    fields.accessed = f.le64(0x20);
    fields.allocated_size = f.le64(0x28);
    fields.real_size = f.le64(0x30);
    fields.flags = f.le32(0x38);
    fields.name_units = f.u8(0x40);
    fields.name_namespace = f.u8(0x41);
    if (!f.ok()) return std::nullopt;
    return fields;
}

// The structure whose fixed part `fields` was read from the start of `bytes`, with
// its name (empty for a name of 0 units) and times in Unix milliseconds; nothing
// when the name runs past the end of `bytes`.
std::optional<FileNameAttr> decode_file_name(ByteView bytes, const FileNameFields& fields);

}  // namespace vtr
