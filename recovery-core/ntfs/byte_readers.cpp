#include "ntfs/byte_readers.h"

#include <cstring>

#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {
template <class T>
Result<T> field(std::optional<T> value) {
    if (!value) return fail(RecoveryError::invalid_ntfs("unexpected end of structure"));
    return *value;
}
}  // namespace

Result<uint16_t> read_u16_field(ByteView bytes, size_t offset) { return field(bytes.le16(offset)); }
Result<uint32_t> read_u32_field(ByteView bytes, size_t offset) { return field(bytes.le32(offset)); }
Result<uint64_t> read_u64_field(ByteView bytes, size_t offset) { return field(bytes.le64(offset)); }

std::optional<uint32_t> read_u32_le_at(ByteView bytes, size_t offset) { return bytes.le32(offset); }
std::optional<uint64_t> read_u64_le_at(ByteView bytes, size_t offset) { return bytes.le64(offset); }

std::optional<size_t> find_subslice(ByteView bytes, ByteView pattern) {
    if (pattern.empty() || pattern.size() > bytes.size()) return std::nullopt;
    const void* hit = ::memmem(bytes.data(), bytes.size(), pattern.data(), pattern.size());
    if (hit == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data());
}

std::vector<uint16_t> utf16_name_slice(ByteView bytes, size_t start, size_t count) {
    std::vector<uint16_t> units;
    units.reserve(count < 256 ? count : 256);
    for (size_t i = 0; i < count; ++i) {
        const auto unit = bytes.le16(start + 2 * i);
        if (!unit) break;
        units.push_back(*unit);
    }
    return units;
}

bool is_unicode_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::optional<std::string> read_utf16_name(ByteView bytes, size_t offset, std::optional<size_t> max_units) {
    const size_t length = bytes.size();
    if (offset >= length) return std::nullopt;
    size_t end = length;
    if (max_units) end = static_cast<size_t>(std::min<uint64_t>(length, sat_add(offset, sat_mul(*max_units, 2))));
    size_t units = 0;
    bool all_white = true;
    while (offset + 2 * units + 1 < end) {
        const uint16_t unit = bytes.le16_at(offset + 2 * units);
        if (unit == 0) break;
        all_white = all_white && is_unicode_white_space(unit);
        ++units;
    }
    if (units == 0 || all_white) return std::nullopt;
    return utf16le_to_utf8(ByteView(bytes.data() + offset, 2 * units));
}

bool is_plausible_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == ".") return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080 to U+009F are encoded C2 80 .. C2 9F.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) <= 0x9F) return false;
        switch (c) {
            case '"': case '/': case ':': case '<': case '>': case '\\': case '|': return false;
            default: break;
        }
    }
    return true;
}

}  // namespace vtr
