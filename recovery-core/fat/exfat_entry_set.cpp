/*
 * Decodes raw 32-byte exFAT directory entries into a file's entry set or the allocation bitmap's
 * location. The span read from the File entry sets how many entries the parser looks for; it
 * gathers secondaries until one does not belong, and only a set with its full span is checked
 * against the stored checksum. The functions keep no state and work only on the view passed in.
 */
#include "fat/exfat_entry_set.h"

#include <algorithm>

#include "util/field_reader.h"
#include "util/text.h"

namespace vtr {
namespace {

bool is_file_entry(uint8_t type) { return (type & 0x7F) == EXFAT_TYPE_FILE; }

}  // namespace

size_t exfat_set_span(ByteView entries) {
    if (!entries.has(0, EXFAT_ENTRY_BYTES)) return 0;
    FieldReader r(entries);
    const uint8_t type = r.u8(0);
    const uint8_t secondaries = r.u8(1);
    if (!r.ok() || !is_file_entry(type)) return 0;
    return 1 + size_t{secondaries};
}

uint16_t exfat_set_checksum(ByteView entries, size_t count, bool as_in_use) {
    uint16_t sum = 0;
    const size_t bytes = std::min(count * EXFAT_ENTRY_BYTES, entries.size());
    for (size_t i = 0; i < bytes; ++i) {
        // Only the File entry's checksum field is skipped; bytes 2 and 3 of the later entries
        // count.
        if (i == 2 || i == 3) continue;
        uint8_t b = entries[i];
        if (as_in_use && i % EXFAT_ENTRY_BYTES == 0) b |= EXFAT_TYPE_IN_USE;
        // Rotates the 16-bit sum right by one bit, then adds the byte: after 0x85, a byte of 0x02
        // gives 0x8000 + 0x42 + 0x02 = 0x8044.
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

std::optional<ExFatEntrySet> parse_exfat_entry_set(ByteView entries) {
    const size_t wanted = exfat_set_span(entries);
    if (wanted == 0) return std::nullopt;
    ExFatEntrySet set;
    FieldReader file(entries);
    const uint8_t state = file.u8(0) & EXFAT_TYPE_IN_USE;
    set.in_use = state != 0;
    set.attributes = file.le16(4);
    const uint16_t stored_checksum = file.le16(2);
    if (!file.ok()) return std::nullopt;

    std::vector<uint16_t> units;
    size_t name_length = 0;
    bool have_stream = false;
    size_t taken = 1;
    while (taken < wanted && entries.has(taken * EXFAT_ENTRY_BYTES, EXFAT_ENTRY_BYTES)) {
        FieldReader e(*entries.slice(taken * EXFAT_ENTRY_BYTES, EXFAT_ENTRY_BYTES));
        const uint8_t type = e.u8(0);
        if ((type & EXFAT_TYPE_SECONDARY) == 0 || (type & EXFAT_TYPE_IN_USE) != state) break;
        const uint8_t kind = type & 0x7F;
        if (taken == 1 && kind != EXFAT_TYPE_STREAM) break;
        if (kind == EXFAT_TYPE_STREAM && taken == 1) {
            have_stream = true;
            set.no_fat_chain = (e.u8(1) & 0x02) != 0;
            name_length = e.u8(3);
            set.valid_data_length = e.le64(8);
            set.first_cluster = e.le32(20);
            set.data_length = e.le64(24);
        } else if (kind == EXFAT_TYPE_FILE_NAME) {
            for (size_t at = 2; at < EXFAT_ENTRY_BYTES; at += 2) units.push_back(e.le16(at));
        }
        if (!e.ok()) break;
        // Secondaries of a kind not decoded above still count, or the set would never reach its
        // span.
        ++taken;
    }
    set.entry_count = taken;
    set.complete = have_stream && taken == wanted;
    // An incomplete set keeps checksum_ok false, since the sum needs every entry of the span.
    if (set.complete)
        set.checksum_ok = exfat_set_checksum(entries, wanted, !set.in_use) == stored_checksum;
    // Each name entry adds 15 units, so a 20-unit name arrives as 30 and its padding is cut here.
    units.resize(std::min(units.size(), name_length));
    Bytes raw;
    raw.reserve(units.size() * 2);
    for (uint16_t u : units) {
        raw.push_back(static_cast<uint8_t>(u & 0xFF));
        raw.push_back(static_cast<uint8_t>(u >> 8));
    }
    set.name = utf16le_to_utf8(ByteView(raw));
    return set;
}

std::optional<ExFatBitmapEntry> parse_exfat_bitmap_entry(ByteView entry) {
    if (!entry.has(0, EXFAT_ENTRY_BYTES)) return std::nullopt;
    FieldReader r(entry);
    if (r.u8(0) != EXFAT_TYPE_ALLOCATION_BITMAP) return std::nullopt;
    const ExFatBitmapEntry found{r.le32(20), r.le64(24)};
    if (!r.ok()) return std::nullopt;
    return found;
}

}  // namespace vtr
