#pragma once
// FILE records: update-sequence fixups, then one walk over the attributes into an
// MftRecord, the system's picture of one file or directory.
//
// Outcomes: an MftRecord; nothing when the bytes are not a FILE record (short
// buffer, other magic such as BAAD, first attribute past the end); or InvalidNtfs
// when the record is torn or its unnamed $DATA is damaged.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/attribute_list.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_name.h"
#include "ntfs/file_record_header.h"
#include "records/ntfs_summary.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

constexpr uint32_t ATTR_STANDARD_INFORMATION = 0x10;
constexpr uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
constexpr uint32_t ATTR_FILE_NAME = 0x30;
constexpr uint32_t ATTR_DATA = 0x80;
constexpr uint32_t ATTR_INDEX_ROOT = 0x90;
constexpr uint32_t ATTR_INDEX_ALLOCATION = 0xA0;
constexpr uint32_t ATTR_END = 0xFFFFFFFF;

// Times of $STANDARD_INFORMATION, Unix milliseconds.
struct StdTimes {
    int64_t created_ms = 0;
    int64_t modified_ms = 0;
    int64_t accessed_ms = 0;

    bool operator==(const StdTimes&) const = default;
};

// One named $DATA stream (alternate data stream).
struct NtfsAttribute {
    std::string name;               // never empty
    std::vector<DataRun> runs;      // empty for a resident stream
    std::optional<Bytes> value;     // present for a resident stream
    uint64_t size = 0;              // real size, or value length when resident
    uint32_t type_code = ATTR_DATA;
    uint16_t attribute_id = 0;

    bool operator==(const NtfsAttribute&) const = default;
};

struct MftRecord {
    uint64_t record_number = 0;     // the caller's number, never the header's
    uint16_t sequence_number = 0;
    bool in_use = false;
    bool is_directory = false;
    std::optional<StdTimes> std_times;
    std::optional<FileNameAttr> file_name;   // the primary name

    // The unnamed $DATA stream.
    std::vector<DataRun> data_runs;
    uint64_t data_size = 0;
    std::optional<Bytes> resident_data;
    uint16_t compression_unit = 0;  // exponent 1..8 when compressed and non-resident
    bool is_compressed = false;
    bool is_encrypted = false;
    bool is_sparse = false;
    // Bytes of the resident $DATA attribute past its value and the padding to 8
    // bytes: writers keep none, so room there is a value whose length was cut.
    uint64_t resident_room_after_value = 0;
    // The unnamed $DATA attribute's own fields, kept so that a candidate can be rated
    // by whether they agree with each other. Non-resident: the sizes of the extent
    // that starts at VCN 0 (later extents carry none), when the record holds it.
    bool data_sizes_known = false;
    uint64_t data_allocated_size = 0;
    uint64_t data_initialized_size = 0;
    // Resident: where the value starts and ends, and the attribute's own length.
    uint64_t resident_value_offset = 0;
    uint64_t resident_value_end = 0;
    uint64_t resident_attribute_length = 0;
    // Resident: the bytes between the value's end and the next 8-byte boundary inside
    // the attribute that are not zero (writers zero them).
    uint8_t resident_padding_nonzero = 0;
    // Whether an unnamed $DATA attribute was walked, and where in the record it ends;
    // the record's bytes-in-use field, which no attribute reaches past.
    bool has_unnamed_data = false;
    uint32_t data_attribute_end = 0;
    uint32_t bytes_in_use = 0;
    // Signs that the walk did not see the record's attributes as their writer left
    // them: where it broke off on a length no attribute has (0, or past the record),
    // and the place and type of the first attribute of a type no writer uses. A place
    // of 0 (where no attribute starts) says there was none.
    uint32_t walk_broken_at = 0;
    uint32_t stray_attribute_at = 0;
    uint32_t stray_attribute_type = 0;

    std::vector<NtfsAttribute> attributes;   // named $DATA streams, in attribute order

    std::vector<AttributeListEntry> attribute_list;   // from a resident $ATTRIBUTE_LIST
    std::vector<DataRun> attribute_list_runs;         // of a non-resident one
    uint64_t attribute_list_size = 0;

    std::optional<Bytes> index_root;
    uint64_t index_block_size = 0;    // meaningful only with index_root
    std::vector<DataRun> index_allocation_runs;
    uint64_t index_allocation_size = 0;

    std::vector<std::string> notes;

    bool operator==(const MftRecord&) const = default;
};

// Checks and undoes the update-sequence fixups in place over the whole buffer (a
// FILE record, an index block or a $LogFile page). The stride is the buffer length
// divided by (count - 1). Strides before a mismatch stay restored.
Result<void> apply_update_sequence(std::span<uint8_t> buffer);

// Fixups, then the attribute walk. The buffer holds exactly one record and is
// modified by the fixups.
Result<std::optional<MftRecord>> parse_file_record(std::span<uint8_t> buffer, uint64_t record_number,
                                                   const NtfsBootSector& boot);

// The attribute walk over a fixed-up record.
Result<std::optional<MftRecord>> walk_record_attributes(ByteView record, uint64_t record_number,
                                                        uint16_t bytes_per_sector, uint8_t sectors_per_cluster);

// End of the used part of a record (bytes-in-use, or the end marker + 4).
size_t record_used_length(ByteView record);

// The header's record number when the header is whole and the number not 0, else
// `fallback`.
uint64_t header_record_number(ByteView record, uint64_t fallback);

// Index block size of a directory record: 4096 without an index root or for any
// stored size up to 4096 (real volumes use 4096-byte blocks even on 512-byte
// sectors), else the stored size cut to 64 KiB.
uint64_t get_index_block_size(const MftRecord& record);

// Marks a place where an optional step ignores a parse error on purpose.
inline void drop_parse_error(RecoveryError&&) {}

}  // namespace vtr
