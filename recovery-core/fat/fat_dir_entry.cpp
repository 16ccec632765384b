/*
 * Decodes raw 32-byte directory slots into structs and turns short-name bytes into display text.
 * Parsing checks only that the slot is long enough, so a caller parses first and then asks the
 * entry what it is and whether it is plausible. A slot can be decoded as either entry kind; the
 * short form's attribute byte tells which one applies. Nothing here keeps state between calls.
 */
#include "fat/fat_dir_entry.h"

#include <algorithm>
#include <string_view>

#include "util/field_reader.h"
#include "util/text.h"

namespace vtr {

bool FatDirEntry::is_dot_entry() const {
    static constexpr std::array<uint8_t, 11> DOT{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr std::array<uint8_t, 11> DOTDOT{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    return short_name == DOT || short_name == DOTDOT;
}

// An end mark fails (0x00 is below 0x20) and so do "." and "..", since a dot is on the refused
// list; callers test for those first. A deleted entry's 0xE5 passes.
bool FatDirEntry::is_well_formed() const {
    static constexpr std::string_view NOT_IN_SHORT_NAMES = "\"*+,./:;<=>?[\\]|";
    static constexpr uint8_t RESERVED_ATTRIBUTES = 0xC0;
    static constexpr uint8_t KANJI_LEAD_FOR_E5 = 0x05;
    if ((attributes & RESERVED_ATTRIBUTES) != 0 || short_name[0] == ' ') return false;
    for (size_t i = 0; i < short_name.size(); ++i) {
        const uint8_t b = short_name[i];
        if (b < 0x20 && !(i == 0 && b == KANJI_LEAD_FOR_E5)) return false;
        if (NOT_IN_SHORT_NAMES.find(static_cast<char>(b)) != std::string_view::npos) return false;
    }
    return true;
}

std::optional<FatDirEntry> parse_fat_dir_entry(ByteView entry) {
    if (!entry.has(0, FAT_DIR_ENTRY_BYTES)) return std::nullopt;
    FieldReader r(entry);
    FatDirEntry e;
    const ByteView short_name = r.bytes(0, 11);
    e.attributes = r.u8(0x0B);
    e.case_flags = r.u8(0x0C);
    e.first_cluster_high = r.le16(0x14);
    e.first_cluster_low = r.le16(0x1A);
    e.size = r.le32(0x1C);
    if (!r.ok()) return std::nullopt;
    std::copy_n(short_name.data(), 11, e.short_name.begin());
    return e;
}

std::optional<FatLongNameEntry> parse_fat_long_name_entry(ByteView entry) {
    if (!entry.has(0, FAT_DIR_ENTRY_BYTES)) return std::nullopt;
    // The gaps step over the attribute, type and checksum bytes at 11 to 13 and the cluster field
    // at 26 and 27.
    static constexpr std::array<size_t, 13> UNIT_OFFSETS{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    FieldReader r(entry);
    FatLongNameEntry e;
    e.sequence = r.u8(0);
    e.checksum = r.u8(0x0D);
    for (size_t i = 0; i < UNIT_OFFSETS.size(); ++i) e.units[i] = r.le16(UNIT_OFFSETS[i]);
    if (!r.ok()) return std::nullopt;
    return e;
}

uint8_t short_name_checksum(const std::array<uint8_t, 11>& short_name) {
    uint8_t sum = 0;
    // Rotates the sum right one bit, then adds the byte modulo 256: after 'A' (0x41), 'B' gives
    // 0xA0 + 0x42 = 0xE2. Byte 0 counts too, so overwriting it with the deleted mark changes the
    // result.
    for (uint8_t b : short_name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

std::string fat_name_text(ByteView field) {
    std::string text = sanitize_utf8(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
    const auto trimmed = [](char c) { return c == ' ' || c == '\0'; };
    while (!text.empty() && trimmed(text.back())) text.pop_back();
    size_t lead = 0;
    while (lead < text.size() && trimmed(text[lead])) ++lead;
    return text.substr(lead);
}

std::string short_name_display(const std::array<uint8_t, 11>& short_name, uint8_t case_flags) {
    std::string base = fat_name_text(ByteView(short_name.data(), 8));
    std::string ext = fat_name_text(ByteView(short_name.data() + 8, 3));
    if (case_flags & FAT_CASE_LOWER_BASE) base = ascii_lower(base);
    if (case_flags & FAT_CASE_LOWER_EXT) ext = ascii_lower(ext);
    // Padding is already trimmed, so a blank extension leaves no trailing dot. "README  " and
    // "TXT" with only the base flag set give "readme.TXT".
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace vtr
