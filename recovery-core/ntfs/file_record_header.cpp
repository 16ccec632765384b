/*
 * Reads the update-sequence header and the longer FILE record header at their fixed offsets,
 * through one shared field routine, and answers nothing when the bytes are too short.
 */
#include "ntfs/file_record_header.h"

#include "util/field_reader.h"

namespace vtr {

namespace {

MultiSectorHeader multi_sector_fields(FieldReader& f) {
    MultiSectorHeader h;
    h.magic = f.le32(0x00);
    h.update_sequence_offset = f.le16(0x04);
    h.update_sequence_count = f.le16(0x06);
    return h;
}

}  // namespace

std::optional<MultiSectorHeader> read_multi_sector_header(ByteView bytes) {
    // A short input gives a short window, so a read past its end fails ok() and the header is
    // dropped whole.
    FieldReader f(bytes.clamp(0, MULTI_SECTOR_HEADER_BYTES));
    const MultiSectorHeader h = multi_sector_fields(f);
    if (!f.ok()) return std::nullopt;
    return h;
}

std::optional<FileRecordHeader> read_file_record_header(ByteView record) {
    FieldReader f(record.clamp(0, FILE_RECORD_HEADER_BYTES));
    FileRecordHeader h;
    h.multi_sector = multi_sector_fields(f);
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
