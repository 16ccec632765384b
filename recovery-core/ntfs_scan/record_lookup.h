#pragma once
// The scan's view of the records read from the $MFT: live files kept brief (a sixth
// of a record each), and one lookup by number over the whole and the brief lists.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/file_record.h"

namespace vtr {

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

}  // namespace vtr
