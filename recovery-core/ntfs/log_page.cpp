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
    if (!multi_sector || !f.ok()) return std::nullopt;
    h.multi_sector = *multi_sector;
    return h;
}

}  // namespace vtr
