#pragma once
// USN change-journal records ($UsnJrnl:$J). The window comes from raw clusters that
// may hold stale, torn or foreign bytes, so every 8-byte aligned position is probed
// and every field is validated; nothing here reports an error.
#include <cstdint>
#include <string>
#include <vector>

#include "util/byte_view.h"

namespace vtr {

inline constexpr uint32_t USN_REASON_FILE_DELETE = 0x200;
inline constexpr uint32_t USN_REASON_RENAME_OLD_NAME = 0x1000;
inline constexpr uint32_t USN_REASON_RENAME_NEW_NAME = 0x2000;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_FLAG = 0x10;

inline constexpr uint32_t USN_MIN_RECORD_BYTES = 60;
inline constexpr uint32_t USN_MAX_RECORD_BYTES = 0x100000;

struct UsnRecord {
    std::string name;
    uint64_t file_reference = 0;    // low 48 bits, never 0
    uint64_t parent_reference = 0;  // low 48 bits, never 0
    int64_t timestamp_ms = 0;       // Unix ms, 0 at or before 1970
    uint32_t reason = 0;
    uint32_t file_attributes = 0;
    uint16_t sequence_number = 0;

    bool operator==(const UsnRecord&) const = default;
};

// Every well-formed record of the window, in the order the records start.
// `stream_base` is the $J offset of window[0]; probing follows the stream's 8-byte
// alignment, not the window's.
std::vector<UsnRecord> parse_usn_records(ByteView window, uint64_t stream_base);

// Only delete events of non-directories. A record is stepped over whole only after
// its name validated, so a garbage length cannot hide the records behind it.
std::vector<UsnRecord> parse_usn_delete_records(ByteView window, uint64_t stream_base);

}  // namespace vtr
