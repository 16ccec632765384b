#include "ntfs/attribute_list.h"

#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {
constexpr size_t ENTRY_MIN_BYTES = 26;
constexpr uint64_t REFERENCE_RECORD_MASK = 0xFFFFFFFFFFFFULL;
}  // namespace

std::vector<AttributeListEntry> parse_attribute_list(ByteView value) {
    std::vector<AttributeListEntry> entries;
    size_t b = 0;
    while (value.has(b, ENTRY_MIN_BYTES)) {
        const uint32_t type = value.le32_at(b);
        if (type == 0 || type == 0xFFFFFFFF) break;
        const size_t length = value.le16_at(b + 4);
        if (length < ENTRY_MIN_BYTES || !value.has(b, length)) break;
        const uint64_t reference = value.le64_at(b + 16);
        if ((reference & REFERENCE_RECORD_MASK) != 0) {
            AttributeListEntry entry;
            entry.attribute_type = type;
            entry.starting_vcn = value.le64_at(b + 8);
            entry.base_reference = reference & REFERENCE_RECORD_MASK;
            entry.base_sequence = static_cast<uint16_t>(reference >> 48);
            const size_t name_units = value[b + 6];
            const size_t name_offset = value[b + 7];
            // The name must end inside the entry; one that points past it is dropped.
            if (name_units != 0 && name_offset + 2 * name_units <= length)
                entry.name = utf16le_to_utf8(ByteView(value.data() + b + name_offset, 2 * name_units));
            entries.push_back(std::move(entry));
        }
        b = static_cast<size_t>(sat_add(b, length));
    }
    return entries;
}

}  // namespace vtr
