#pragma once
// The pages of $LogFile: the one place their size, magics and restart header are
// written. The log is a run of fixed-size pages: two restart pages ("RSTR") first,
// each with the header below, then log record pages ("RCRD"); both kinds are
// protected by an update sequence (MultiSectorHeader).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ntfs/file_record_header.h"
#include "util/byte_view.h"

namespace vtr {

// The page size every log written by Windows and ntfs-3g uses on 512- and 4096-byte
// sectors; the record carver takes the log in pages of this size.
inline constexpr size_t LOG_PAGE_BYTES = 4096;

inline constexpr std::string_view LOG_RESTART_MAGIC = "RSTR";
inline constexpr std::string_view LOG_PAGE_MAGIC = "RCRD";

struct LogRestartHeader {
    MultiSectorHeader multi_sector;   // 0x00 "RSTR"
    uint64_t chkdsk_lsn = 0;          // 0x08
    uint32_t system_page_size = 0;    // 0x10
    uint32_t log_page_size = 0;       // 0x14
    uint16_t restart_area_offset = 0; // 0x18
    int16_t minor_version = 0;        // 0x1A
    int16_t major_version = 0;        // 0x1C
};
inline constexpr size_t LOG_RESTART_HEADER_BYTES = 30;

// The header's fields; nothing when fewer than 30 bytes are given. The magic is not
// checked here: callers that need "RSTR" say so.
std::optional<LogRestartHeader> read_log_restart_header(ByteView page);

// The header of a log record page. Log records are written one after another as a
// stream of their own: one that does not fit in the rest of a page goes on after
// the next page's header, at that page's data offset (its update sequence array
// rounded up to 8 bytes).
struct LogRecordPageHeader {
    MultiSectorHeader multi_sector;   // 0x00 "RCRD"
    uint64_t last_lsn = 0;            // 0x08 the newest log record on the page
    uint32_t flags = 0;               // 0x10
    uint16_t page_count = 0;          // 0x14
    uint16_t page_position = 0;       // 0x16
    uint16_t next_record_offset = 0;  // 0x18
    uint64_t last_end_lsn = 0;        // 0x20
};
inline constexpr size_t LOG_RECORD_PAGE_HEADER_BYTES = 40;

// The header's fields; nothing when fewer than 40 bytes are given or the page does
// not start with "RCRD".
std::optional<LogRecordPageHeader> read_log_record_page_header(ByteView page);

// Where a log record page's data starts: past its update sequence array, rounded up
// to 8 bytes (0x40 on a 4096-byte page of 512-byte sectors). Nothing when that lies
// outside a page.
std::optional<size_t> log_page_data_offset(const LogRecordPageHeader& header);

}  // namespace vtr
