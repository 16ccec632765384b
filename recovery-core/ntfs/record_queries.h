#pragma once
// Small queries over parsed records: named streams and attribute-list entries, the
// directory records, the record map by number, and the name-prefix tests that pair
// Recycle Bin "$I" and "$R" records. Names compare case-insensitively in ASCII only.
#include <cstddef>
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

// What the passes after the $MFT read of a live file's record that no pass needs
// whole: its number, sequence, state and primary name (name, parent, size). A
// volume's live files are most of its records, and this is a sixth of a record.
struct BriefRecord {
    std::string name;               // of the primary name; empty without one
    uint64_t record_number = 0;
    uint64_t parent_reference = 0;
    uint64_t real_size = 0;
    uint16_t sequence_number = 0;
    bool in_use = false;
    bool is_directory = false;
    bool has_file_name = false;
};

// Takes the fields above out of a record.
BriefRecord brief_of(MftRecord&& record);

// A record found by number: the whole record, or a brief one.
class RecordRef {
public:
    RecordRef() = default;
    RecordRef(std::nullptr_t) {}
    RecordRef(const MftRecord* whole) : whole_(whole) {}
    RecordRef(const BriefRecord* brief) : brief_(brief) {}

    explicit operator bool() const { return whole_ || brief_; }
    const MftRecord* whole() const { return whole_; }
    bool in_use() const { return whole_ ? whole_->in_use : brief_->in_use; }
    bool is_directory() const { return whole_ ? whole_->is_directory : brief_->is_directory; }
    // The whole record; for a brief one, a record holding only what the brief keeps,
    // built into `scratch` (valid until its next use). Null when nothing was found.
    const MftRecord* whole_or_stand_in(std::optional<MftRecord>& scratch) const;

private:
    const MftRecord* whole_ = nullptr;
    const BriefRecord* brief_ = nullptr;
};

// The same lookup over a list numbered mostly densely (the records of one $MFT): a
// table indexed by number instead of a node per record; a list with far-flung
// numbers falls back to the map. The lists must outlive the lookup, unchanged in
// length. A number both lists hold answers with the whole record.
class RecordLookup {
public:
    explicit RecordLookup(const std::vector<MftRecord>& records);
    RecordLookup(const std::vector<MftRecord>& records, const std::vector<BriefRecord>& briefs);
    // The last whole record numbered `number`, or null.
    const MftRecord* find(uint64_t number) const;
    // The last whole record numbered `number`, else the last brief one, else nothing.
    RecordRef find_any(uint64_t number) const;

private:
    const std::vector<MftRecord>& records_;
    const std::vector<BriefRecord>& briefs_;
    // Position + 1 in the whole list, or BRIEF_SLOT | position + 1 in the brief
    // list; 0: no record.
    std::vector<uint32_t> slots_;
    std::unordered_map<uint64_t, const MftRecord*> sparse_;
    std::unordered_map<uint64_t, const BriefRecord*> sparse_briefs_;
};

// (parent, rest of the name lower-cased in ASCII) when the primary name starts with
// `prefix` (ASCII case-insensitive), is longer than it, and a character starts right
// after it. With "$I" and "$R" this pairs a Recycle Bin info record with its data.
std::optional<std::pair<uint64_t, std::string>> strip_name_prefix_key(const MftRecord& record,
                                                                      std::string_view prefix);
bool name_has_prefix_ignore_case(const MftRecord& record, std::string_view prefix);

}  // namespace vtr
