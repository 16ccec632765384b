#pragma once
// Small readers shared by the NTFS parsers: integer fields that fail with
// "unexpected end of structure", optional integer reads, UTF-16 names, the test that
// tells a plausible file name from noise, and a byte-pattern search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// Little-endian fields; "unexpected end of structure" when they do not fit.
Result<uint16_t> read_u16_field(ByteView bytes, size_t offset);
Result<uint32_t> read_u32_field(ByteView bytes, size_t offset);
Result<uint64_t> read_u64_field(ByteView bytes, size_t offset);

// Little-endian values, absent when they do not fit.
std::optional<uint32_t> read_u32_le_at(ByteView bytes, size_t offset);
std::optional<uint64_t> read_u64_le_at(ByteView bytes, size_t offset);

// Offset of the first occurrence of `pattern`; absent for an empty pattern or one
// longer than the bytes.
std::optional<size_t> find_subslice(ByteView bytes, ByteView pattern);

// The `count` 16-bit units at `start` (cut at the end of the buffer).
std::vector<uint16_t> utf16_name_slice(ByteView bytes, size_t start, size_t count);

// UTF-16LE text at `offset`, up to the end of the buffer or `max_units` units, ending
// before the first 0 unit. Absent when nothing is read or the text is all white space.
std::optional<std::string> read_utf16_name(ByteView bytes, size_t offset, std::optional<size_t> max_units = {});

// 1 to 255 UTF-8 bytes, not ".", no control characters (below U+0020, U+007F to
// U+009F) and none of  " / : < > \ |  .
bool is_plausible_file_name(std::string_view name);

// True for the Unicode white-space code points of the Basic Multilingual Plane.
bool is_unicode_white_space(uint32_t code_point);

}  // namespace vtr
