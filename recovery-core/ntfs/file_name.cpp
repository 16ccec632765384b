/*
 * Turns the raw fields of a $FILE_NAME structure, read beforehand by the caller, into a UTF-8
 * name, a bare parent record number and Unix times.
 */
#include "ntfs/file_name.h"

#include "ntfs/file_record_header.h"
#include "util/field_reader.h"
#include "util/text.h"
#include "util/time.h"

namespace vtr {


std::optional<FileNameAttr> decode_file_name(ByteView bytes, const FileNameFields& fields) {
    // A unit takes two bytes, so 5 units need bytes 66 to 75.
    const auto text = bytes.slice(FILE_NAME_FIXED_BYTES, 2 * size_t{fields.name_units});
    if (!text) return std::nullopt;
    FileNameAttr attr;
    attr.name = utf16le_to_utf8(*text);
    attr.parent_reference = fields.parent_reference & FILE_REFERENCE_RECORD_MASK;
    attr.created_ms = filetime_to_unix_ms(fields.created);
    attr.modified_ms = filetime_to_unix_ms(fields.modified);
    attr.accessed_ms = filetime_to_unix_ms(fields.accessed);
    attr.allocated_size = fields.allocated_size;
    attr.real_size = fields.real_size;
    attr.flags = fields.flags;
    return attr;
}

}  // namespace vtr
