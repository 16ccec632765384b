/*
 * Filters attributes, attribute-list entries and records by linear passes that keep the input
 * order, and builds comparison keys from name prefixes. The stream and entry queries return
 * objects of their own, whereas the directory list and the number index refer into the caller's
 * record vector. That vector must therefore outlive them and must not reallocate while they are in
 * use.
 */
#include "ntfs/record_queries.h"

#include <cstdint>

#include "util/text.h"

namespace vtr {

// Taking the list by value lets matches be moved out instead of copied; the rest is destroyed with
// the parameter.
std::vector<NtfsAttribute> select_named_attributes(std::vector<NtfsAttribute> attributes, std::string_view name) {
    std::vector<NtfsAttribute> selected;
    for (NtfsAttribute& attribute : attributes)
        if (eq_ignore_ascii_case(attribute.name, name)) selected.push_back(std::move(attribute));
    return selected;
}

std::vector<NtfsAttribute> clone_named_attributes(const std::vector<NtfsAttribute>& attributes, std::string_view name) {
    std::vector<NtfsAttribute> selected;
    for (const NtfsAttribute& attribute : attributes)
        if (eq_ignore_ascii_case(attribute.name, name)) selected.push_back(attribute);
    return selected;
}

std::vector<AttributeListEntry> find_named_data_streams(const std::vector<AttributeListEntry>& entries,
                                                        std::string_view name) {
    std::vector<AttributeListEntry> selected;
    // The test for a present name comes before the dereference, so unnamed entries never match.
    for (const AttributeListEntry& entry : entries)
        if (entry.attribute_type == ATTR_DATA && entry.name && eq_ignore_ascii_case(*entry.name, name))
            selected.push_back(entry);
    return selected;
}

std::vector<AttributeListEntry> other_unnamed_data_attributes(const std::vector<AttributeListEntry>& entries,
                                                              uint64_t record_number) {
    std::vector<AttributeListEntry> selected;
    // One record holding several such entries appears once for each, as nothing removes
    // duplicates.
    for (const AttributeListEntry& entry : entries)
        if (entry.attribute_type == ATTR_DATA && !entry.name && entry.base_reference != record_number)
            selected.push_back(entry);
    return selected;
}

std::vector<std::reference_wrapper<const MftRecord>> collect_directory_records(const std::vector<MftRecord>& records) {
    std::vector<std::reference_wrapper<const MftRecord>> directories;
    for (const MftRecord& record : records)
        if (record.is_directory) directories.emplace_back(record);
    return directories;
}

// The index is not cleared first, so entries from an earlier call stay unless their number occurs
// again.
void index_records_by_number(const std::vector<MftRecord>& records,
                             std::unordered_map<uint64_t, const MftRecord*>& index) {
    for (const MftRecord& record : records) index[record.record_number] = &record;
}

bool name_has_prefix_ignore_case(const MftRecord& record, std::string_view prefix) {
    if (!record.file_name) return false;
    const std::string& name = record.file_name->name;
    // A name equal to the prefix is refused too, which also keeps the index name[prefix.size()]
    // below in range.
    if (prefix.size() >= name.size()) return false;
    // A UTF-8 continuation byte right after the prefix means the prefix ends mid-character.
    if ((static_cast<uint8_t>(name[prefix.size()]) & 0xC0) == 0x80) return false;
    return starts_with_ignore_ascii_case(name, prefix);
}

std::optional<std::pair<uint64_t, std::string>> strip_name_prefix_key(const MftRecord& record,
                                                                      std::string_view prefix) {
    if (!name_has_prefix_ignore_case(record, prefix)) return std::nullopt;
    const std::string& name = record.file_name->name;
    // With "$I" and "$R", "$IAB12.txt" and "$RAB12.TXT" in one folder both give (parent,
    // "ab12.txt"). The parent in the key keeps equal names from different folders apart.
    return std::make_pair(record.file_name->parent_reference, ascii_lower(std::string_view(name).substr(prefix.size())));
}

}  // namespace vtr
