#include "ntfs/attribute_list.h"

#include "ntfs/file_record_header.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

// One entry: type 0x00, length 0x04 (u16), name units 0x06 and name offset 0x07
// (u8 each), starting VCN 0x08, base record reference 0x10, attribute id 0x18; the
// name, when there is one, lies inside the entry.
constexpr size_t ENTRY_MIN_BYTES = 26;

struct EntryFields {
    uint32_t type = 0;
    uint16_t length = 0;
    uint8_t name_units = 0;
    uint8_t name_offset = 0;
    uint64_t starting_vcn = 0;
    uint64_t reference = 0;
};

std::optional<EntryFields> read_entry_fields(ByteView value, size_t offset) {
    FieldReader f(value.clamp(offset, ENTRY_MIN_BYTES));
    EntryFields e;
    e.type = f.le32(0x00);
    e.length = f.le16(0x04);
    e.name_units = f.u8(0x06);
    e.name_offset = f.u8(0x07);
    e.starting_vcn = f.le64(0x08);
    e.reference = f.le64(0x10);
    f.bytes(0, ENTRY_MIN_BYTES);   // the whole fixed part, attribute id included
    if (!f.ok()) return std::nullopt;
    return e;
}

}  // namespace

std::vector<AttributeListEntry> parse_attribute_list(ByteView value) {
    std::vector<AttributeListEntry> entries;
    size_t b = 0;
    while (const auto fields = read_entry_fields(value, b)) {
        const uint32_t type = fields->type;
        if (type == 0 || type == 0xFFFFFFFF) break;
        const size_t length = fields->length;
        const auto whole = value.slice(b, length);
        if (length < ENTRY_MIN_BYTES || !whole) break;
        const uint64_t reference = fields->reference;
        if ((reference & FILE_REFERENCE_RECORD_MASK) != 0) {
            AttributeListEntry entry;
            entry.attribute_type = type;
            entry.starting_vcn = fields->starting_vcn;
            entry.base_reference = reference & FILE_REFERENCE_RECORD_MASK;
            entry.base_sequence = static_cast<uint16_t>(reference >> 48);
            // The name must end inside the entry; one that points past it is dropped.
            if (fields->name_units != 0)
                if (const auto name = whole->slice(fields->name_offset, 2 * size_t{fields->name_units}))
                    entry.name = utf16le_to_utf8(*name);
            entries.push_back(std::move(entry));
        }
        b = static_cast<size_t>(sat_add(b, length));
    }
    return entries;
}

}  // namespace vtr
