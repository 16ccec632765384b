#pragma once
// How a refusal names what is wrong with a boot sector: the structure, the field
// with the bytes it lies in, and what those bytes hold, worded alike for every
// family ("the FAT boot sector's number of FATs (byte 16) is 0"). The texts follow
// "This file system does not currently support read-only scanning: " or "Invalid
// NTFS structure: ", so they start in lower case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_view.h"

namespace vtr {

inline constexpr size_t BOOT_SIGNATURE_OFFSET = 510;

// The sector sizes a boot sector may give, smallest first.
inline constexpr uint64_t BOOT_SECTOR_SIZES[] = {512, 1024, 2048, 4096};

inline constexpr bool is_sector_size(uint64_t bytes) {
    for (const uint64_t size : BOOT_SECTOR_SIZES)
        if (bytes == size) return true;
    return false;
}

// Bytes 510 and 511 hold 0x55 and 0xAA.
bool has_boot_signature(ByteView sector);

// "the NTFS boot sector has no 0x55AA signature at bytes 510-511 (found 0x0000)",
// for `structure` "NTFS boot sector"; the bytes found are shown in disk order.
std::string missing_signature_text(std::string_view structure, ByteView sector);

// The two signature bytes as found, in disk order: "0x55AA", "0x0000".
std::string signature_bytes_text(ByteView sector);

// COUNT bytes at OFFSET in hexadecimal, one by one: "4E 54 46 53"; "--" for a byte
// past the sector's end.
std::string bytes_hex_text(ByteView sector, size_t offset, size_t count);

// "byte 13" or "bytes 11-12".
std::string byte_span_text(size_t offset, size_t width);

// "the FAT boot sector's bytes per sector (bytes 11-12)".
std::string field_text(std::string_view structure, std::string_view field, size_t offset, size_t width);

// The same followed by " is " and the value: "... (bytes 11-12) is 513".
std::string field_value_text(std::string_view structure, std::string_view field, size_t offset, size_t width,
                             uint64_t value);

// "the NTFS boot sector's OEM identifier (bytes 3-10) is 4E 54 46 00 20 20 20 20,
// not "NTFS    "": a text field shown byte by byte, since damage leaves bytes that
// do not print.
std::string text_field_mismatch(std::string_view structure, std::string_view field, size_t offset, ByteView sector,
                                std::string_view expected);

// How many of the bytes at `offset` differ from `expected`; all of them when the
// sector is too short to hold the field.
size_t differing_bytes(ByteView sector, size_t offset, std::string_view expected);

}  // namespace vtr
