#pragma once
// Small queries over parsed records: named streams and attribute-list entries, the
// directory records, the record map by number, and the name-prefix tests that pair
// Recycle Bin "$I" and "$R" records. Names compare case-insensitively in ASCII only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntfs/attribute_list.h"
#include "ntfs/file_record.h"

namespace vtr {

// The streams named `name`, in order (the list is taken over).
std::vector<NtfsAttribute> select_named_attributes(std::vector<NtfsAttribute> attributes, std::string_view name);
// Copies of the streams named `name`.
std::vector<NtfsAttribute> clone_named_attributes(const std::vector<NtfsAttribute>& attributes, std::string_view name);
// Copies of the $DATA entries named `name`.
std::vector<AttributeListEntry> find_named_data_streams(const std::vector<AttributeListEntry>& entries,
                                                        std::string_view name);
// Copies of the unnamed $DATA entries held in records other than `record_number`.
std::vector<AttributeListEntry> other_unnamed_data_attributes(const std::vector<AttributeListEntry>& entries,
                                                              uint64_t record_number);
// The directory records, in order.
std::vector<std::reference_wrapper<const MftRecord>> collect_directory_records(const std::vector<MftRecord>& records);
// record_number -> record; a later record with the same number replaces an earlier one.
void index_records_by_number(const std::vector<MftRecord>& records,
                             std::unordered_map<uint64_t, const MftRecord*>& index);

// (parent, rest of the name lower-cased in ASCII) when the primary name starts with
// `prefix` (ASCII case-insensitive), is longer than it, and a character starts right
// after it. With "$I" and "$R" this pairs a Recycle Bin info record with its data.
std::optional<std::pair<uint64_t, std::string>> strip_name_prefix_key(const MftRecord& record,
                                                                      std::string_view prefix);
bool name_has_prefix_ignore_case(const MftRecord& record, std::string_view prefix);

}  // namespace vtr
