/*
 * Decodes the fixed headers of $LogFile pages into structs and works out, from a record page's
 * update sequence array, where its log data begins.
 */
#include "ntfs/log_page.h"

#include "util/field_reader.h"

namespace vtr {

std::optional<LogRestartHeader> read_log_restart_header(ByteView page) {
    const ByteView header = page.clamp(0, LOG_RESTART_HEADER_BYTES);
    const auto multi_sector = read_multi_sector_header(header);
    FieldReader f(header);
    LogRestartHeader h;
    h.chkdsk_lsn = f.le64(0x08);
    h.system_page_size = f.le32(0x10);
    h.log_page_size = f.le32(0x14);
    h.restart_area_offset = f.le16(0x18);
    h.minor_version = static_cast<int16_t>(f.le16(0x1A));
    h.major_version = static_cast<int16_t>(f.le16(0x1C));
    // One test covers all the reads above, so h holds nothing dependable before it; the last
    // field, two bytes at 0x1C, ends exactly at the 30-byte clamp.
    if (!multi_sector || !f.ok()) return std::nullopt;
    h.multi_sector = *multi_sector;
    return h;
}

std::optional<LogRecordPageHeader> read_log_record_page_header(ByteView page) {
    if (!page.starts_with(LOG_PAGE_MAGIC)) return std::nullopt;
    const ByteView header = page.clamp(0, LOG_RECORD_PAGE_HEADER_BYTES);
    const auto multi_sector = read_multi_sector_header(header);
    FieldReader f(header);
    LogRecordPageHeader h;
    h.last_lsn = f.le64(0x08);
    h.flags = f.le32(0x10);
    h.page_count = f.le16(0x14);
    h.page_position = f.le16(0x16);
    h.next_record_offset = f.le16(0x18);
    h.last_end_lsn = f.le64(0x20);
    if (!multi_sector || !f.ok()) return std::nullopt;
    h.multi_sector = *multi_sector;
    return h;
}

std::optional<size_t> log_page_data_offset(const LogRecordPageHeader& header) {
    // Array elements are two bytes each: offset 40 with count 9 ends at 58, which rounds up to 64.
    const size_t array_end = size_t{header.multi_sector.update_sequence_offset} +
                             2 * size_t{header.multi_sector.update_sequence_count};
    const size_t offset = (array_end + 7) / 8 * 8;
    // An array ending before byte 40 would place data inside the header; an accepted offset is at
    // most 4088, leaving at least 8 bytes.
    if (array_end < LOG_RECORD_PAGE_HEADER_BYTES || offset >= LOG_PAGE_BYTES) return std::nullopt;
    return offset;
}

}  // namespace vtr
