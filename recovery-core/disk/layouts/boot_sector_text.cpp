/*
 * Builds the phrases with which a boot-sector refusal names a structure, a field, its byte range
 * and the bytes found there. The longer texts are assembled from the shorter ones, so byte ranges
 * and hexadecimal read the same in each message. Nothing is kept between calls, and a sector too
 * short for a field yields "--" in the hexadecimal texts rather than an error.
 */
#include "disk/layouts/boot_sector_text.h"

#include "util/text.h"

namespace vtr {

// The bytes 55 AA on disk read as 0xAA55 because le16 takes the low byte first.
bool has_boot_signature(ByteView sector) { return sector.le16(BOOT_SIGNATURE_OFFSET) == 0xAA55; }

std::string signature_bytes_text(ByteView sector) {
    std::string text = "0x";
    for (size_t i = 0; i < 2; ++i) {
        const auto byte = sector.u8(BOOT_SIGNATURE_OFFSET + i);
        text += byte ? hex_upper(*byte, 2) : "--";
    }
    return text;
}

std::string bytes_hex_text(ByteView sector, size_t offset, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ' ';
        const auto byte = sector.u8(offset + i);
        text += byte ? hex_upper(*byte, 2) : "--";
    }
    return text;
}

std::string missing_signature_text(std::string_view structure, ByteView sector) {
    return "the " + std::string(structure) + " has no 0x55AA signature at bytes 510-511 (found " +
           signature_bytes_text(sector) + ")";
}

std::string byte_span_text(size_t offset, size_t width) {
    // The end is inclusive, so offset 11 with width 2 gives "bytes 11-12"; a width of 0 is worded
    // as a single byte.
    if (width <= 1) return "byte " + std::to_string(offset);
    return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + width - 1);
}

std::string field_text(std::string_view structure, std::string_view field, size_t offset, size_t width) {
    return "the " + std::string(structure) + "'s " + std::string(field) + " (" + byte_span_text(offset, width) + ")";
}

std::string field_value_text(std::string_view structure, std::string_view field, size_t offset, size_t width,
                             uint64_t value) {
    return field_text(structure, field, offset, width) + " is " + std::to_string(value);
}

std::string text_field_mismatch(std::string_view structure, std::string_view field, size_t offset, ByteView sector,
                                std::string_view expected) {
    return field_text(structure, field, offset, expected.size()) + " is " +
           bytes_hex_text(sector, offset, expected.size()) + ", not \"" + std::string(expected) + "\"";
}

size_t differing_bytes(ByteView sector, size_t offset, std::string_view expected) {
    // A byte past the sector's end is an empty optional, which never equals a value, so it counts
    // as differing.
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (sector.u8(offset + i) != static_cast<uint8_t>(expected[i])) ++differing;
    return differing;
}

}  // namespace vtr
