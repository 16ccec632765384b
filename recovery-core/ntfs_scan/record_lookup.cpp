#include "ntfs_scan/record_lookup.h"

#include <algorithm>

#include "ntfs/record_queries.h"

namespace vtr {

// Moves the name out, so the source record must not be used for its name afterwards. Without a
// primary name, the name, parent and size keep their defaults.
BriefRecord brief_of(MftRecord&& record) {
    BriefRecord brief;
    brief.record_number = record.record_number;
    brief.sequence_number = record.sequence_number;
    brief.in_use = record.in_use;
    brief.is_directory = record.is_directory;
    if (record.file_name) {
        brief.has_file_name = true;
        brief.name = std::move(record.file_name->name);
        brief.parent_reference = record.file_name->parent_reference;
        brief.real_size = record.file_name->real_size;
    }
    return brief;
}

const MftRecord* RecordRef::whole_or_stand_in(std::optional<MftRecord>& scratch) const {
    if (whole_ || !brief_) return whole_;
    MftRecord& stand_in = scratch.emplace();
    stand_in.record_number = brief_->record_number;
    stand_in.sequence_number = brief_->sequence_number;
    stand_in.in_use = brief_->in_use;
    stand_in.is_directory = brief_->is_directory;
    if (brief_->has_file_name) {
        FileNameAttr& name = stand_in.file_name.emplace();
        name.name = brief_->name;
        name.parent_reference = brief_->parent_reference;
        name.real_size = brief_->real_size;
    }
    return &stand_in;
}

namespace {

constexpr uint32_t BRIEF_SLOT = 0x80000000U;
// Lives at namespace scope because a lookup built without briefs keeps a reference to it.
const std::vector<BriefRecord> NO_BRIEFS;

}  // namespace

RecordLookup::RecordLookup(const std::vector<MftRecord>& records) : RecordLookup(records, NO_BRIEFS) {}

RecordLookup::RecordLookup(const std::vector<MftRecord>& records, const std::vector<BriefRecord>& briefs)
    : records_(records), briefs_(briefs) {
    uint64_t highest = 0;
    for (const MftRecord& record : records) highest = std::max(highest, record.record_number);
    for (const BriefRecord& brief : briefs) highest = std::max(highest, brief.record_number);
    const uint64_t total = uint64_t{records.size()} + briefs.size();
    // A table at most a few times the lists' size (and never past 31-bit positions).
    const bool dense = total < BRIEF_SLOT - 1 && highest < 4 * total + 65536;
    // With 1000 records in total, numbers up to 69535 still get the table.
    if (!dense) {
        for (const BriefRecord& brief : briefs) sparse_briefs_[brief.record_number] = &brief;
        index_records_by_number(records, sparse_);
        return;
    }
    slots_.assign(static_cast<size_t>(total == 0 ? 0 : highest + 1), 0);
    for (size_t i = 0; i < briefs.size(); ++i)
        slots_[static_cast<size_t>(briefs[i].record_number)] = BRIEF_SLOT | static_cast<uint32_t>(i + 1);
    // Written after the briefs so that a whole record replaces a brief one of the same number;
    // among duplicates the later position wins.
    for (size_t i = 0; i < records.size(); ++i)
        slots_[static_cast<size_t>(records[i].record_number)] = static_cast<uint32_t>(i + 1);
}

RecordRef RecordLookup::find_any(uint64_t number) const {
    // Two empty lists leave all three containers empty and also come here, where the bounds check
    // answers null.
    if (!slots_.empty() || (sparse_.empty() && sparse_briefs_.empty())) {
        if (number >= slots_.size() || slots_[static_cast<size_t>(number)] == 0) return nullptr;
        const uint32_t slot = slots_[static_cast<size_t>(number)];
        // A brief at index 4 is stored as 0x80000005; clearing the top bit gives 5, less one gives
        // 4.
        if (slot & BRIEF_SLOT) return &briefs_[(slot & ~BRIEF_SLOT) - 1];
        return &records_[slot - 1];
    }
    if (const auto it = sparse_.find(number); it != sparse_.end()) return it->second;
    const auto it = sparse_briefs_.find(number);
    return it == sparse_briefs_.end() ? nullptr : RecordRef(it->second);
}

// Null also when only a brief record has this number.
const MftRecord* RecordLookup::find(uint64_t number) const { return find_any(number).whole(); }

}  // namespace vtr
