#pragma once
// Remains of removed members in the slack of an in-use directory's FILE record:
// index entries and old $FILE_NAME structures behind the record's used length.
#include <cstdint>
#include <utility>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/file_record.h"
#include "ntfs/index_entries.h"
#include "util/byte_view.h"

namespace vtr {

// An index entry carved from a directory record's slack, with the directory and the
// entry's offset from the start of that record.
struct IndexSlackItem {
    IndexEntry entry;
    uint64_t directory_record = 0;
    uint64_t offset = 0;
};

// A $FILE_NAME structure carved from a directory record's slack.
struct FileNameSlackItem {
    FileNameAttr file_name;
    uint64_t directory_record = 0;
    uint64_t offset = 0;
};

// Index entries of `directory_record` that end at or after `used_length`, probed
// every 8 bytes; each (file reference, name) once.
std::vector<std::pair<size_t, IndexEntry>> carve_index_entries_in_block(ByteView record, size_t used_length,
                                                                        uint64_t directory_record);

// $FILE_NAME structures that end at or after `start`, probed every 2 bytes;
// overlapping finds are all returned, in ascending offset.
std::vector<std::pair<size_t, FileNameAttr>> carve_file_name_attrs(ByteView buffer, size_t start);

// A carved name worth a candidate: a plausible file (not a directory, not "$...")
// whose allocated size fits the volume plus one cluster.
bool carved_name_is_candidate(const NtfsBootSector& boot, const FileNameAttr& name);

// Volume bytes and cluster bytes of the boot sector, saturating.
uint64_t slack_volume_bytes(const NtfsBootSector& boot);

}  // namespace vtr
