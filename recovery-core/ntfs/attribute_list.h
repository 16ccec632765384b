#pragma once
// $ATTRIBUTE_LIST entries: for every piece of an attribute that does not fit in the
// base FILE record, which record holds it and from which VCN it starts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/byte_view.h"

namespace vtr {

struct AttributeListEntry {
    std::optional<std::string> name;   // absent for unnamed attributes
    uint32_t attribute_type = 0;       // 0x80 for $DATA
    uint64_t starting_vcn = 0;
    uint64_t base_reference = 0;       // record number (48 bits) holding the piece; never 0
    uint16_t base_sequence = 0;

    bool operator==(const AttributeListEntry&) const = default;
};

// Decodes an $ATTRIBUTE_LIST value in list order. Never fails: an entry that does
// not validate ends the list, and entries already decoded stay.
std::vector<AttributeListEntry> parse_attribute_list(ByteView value);

}  // namespace vtr
