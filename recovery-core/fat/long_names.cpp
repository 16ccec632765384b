#include "fat/long_names.h"

#include <algorithm>

#include "util/text.h"

namespace vtr {
namespace {

constexpr uint8_t LAST_PIECE_FLAG = 0x40;

bool is_unicode_space(uint32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct JoinedPieces {
    std::vector<uint16_t> units;
    bool terminated = false;  // a 0x0000 (or 0xFFFF padding) ended the name
};

// Pieces in name order; each contributes its units up to its first 0x0000 or 0xFFFF.
JoinedPieces join_pieces(const std::vector<const FatLongNameEntry*>& pieces) {
    JoinedPieces joined;
    for (const FatLongNameEntry* piece : pieces) {
        for (uint16_t unit : piece->units) {
            if (unit == 0x0000 || unit == 0xFFFF) {
                joined.terminated = true;
                break;
            }
            joined.units.push_back(unit);
        }
    }
    return joined;
}

std::string decode_units(const std::vector<uint16_t>& units) {
    Bytes raw;
    raw.reserve(units.size() * 2);
    for (uint16_t u : units) {
        raw.push_back(static_cast<uint8_t>(u & 0xFF));
        raw.push_back(static_cast<uint8_t>(u >> 8));
    }
    return utf16le_to_utf8(ByteView(raw));
}

bool only_white_space(const std::vector<uint16_t>& units) {
    return std::all_of(units.begin(), units.end(), [](uint16_t u) { return is_unicode_space(u); });
}

uint16_t ascii_upper_unit(uint16_t u) { return (u >= 'a' && u <= 'z') ? static_cast<uint16_t>(u - 32) : u; }

// The short name's first character was made from the long name's first one when
// that is a plain letter or digit; anything else (a dot, a space, a non-ASCII
// letter) is dropped or replaced by the short-name rules, so it proves nothing.
bool first_byte_fits(uint8_t restored, uint16_t long_first) {
    const uint16_t upper = ascii_upper_unit(long_first);
    const bool plain = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9');
    return !plain || restored == upper;
}

// The long name's last piece was lost when the name has no terminator and does not
// already end with the short name's extension.
bool looks_truncated(const JoinedPieces& joined, const std::string& text, const std::string& short_ext) {
    if (joined.terminated || short_ext.empty()) return false;
    return !ends_with_ignore_ascii_case(text, "." + short_ext);
}

}  // namespace

uint8_t restore_deleted_first_byte(const std::array<uint8_t, 11>& short_name, uint8_t checksum) {
    // The checksum steps are each a bijection of the running sum, so exactly one
    // first byte ends at the stored checksum; 256 tries find it.
    std::array<uint8_t, 11> trial = short_name;
    for (unsigned b = 0; b < 256; ++b) {
        trial[0] = static_cast<uint8_t>(b);
        if (short_name_checksum(trial) == checksum) return static_cast<uint8_t>(b);
    }
    return short_name[0];
}

FatEntryName fat_entry_name(const std::vector<FatLongNameEntry>& gathered, const FatDirEntry& entry) {
    std::array<uint8_t, 11> short_name = entry.short_name;
    const bool deleted = entry.is_deleted();
    std::vector<const FatLongNameEntry*> pieces;  // name order: piece 1 first
    bool first_byte_restored = false;
    if (!gathered.empty()) {
        const uint8_t checksum = deleted ? gathered.back().checksum : short_name_checksum(short_name);
        for (auto it = gathered.rbegin(); it != gathered.rend(); ++it) {
            if (it->checksum != checksum || pieces.size() > FAT_MAX_LONG_NAME_PIECES) break;
            if (deleted != (it->sequence == FAT_DELETED_MARK)) break;
            if (!deleted && (it->sequence & 0x1F) != pieces.size() + 1) break;
            pieces.push_back(&*it);
            if (!deleted && (it->sequence & LAST_PIECE_FLAG)) break;
        }
        if (deleted && !pieces.empty()) {
            const uint8_t restored = restore_deleted_first_byte(short_name, checksum);
            const JoinedPieces first = join_pieces({pieces.front()});
            if (!first.units.empty() && first_byte_fits(restored, first.units.front()))
            {
                short_name[0] = restored;
                first_byte_restored = true;
            } else
                pieces.clear();
        }
    }
    if (pieces.size() > FAT_MAX_LONG_NAME_PIECES) pieces.clear();

    FatEntryName result;
    if (!pieces.empty()) {
        const JoinedPieces joined = join_pieces(pieces);
        if (!joined.units.empty() && !only_white_space(joined.units)) {
            result.name = decode_units(joined.units);
            const bool live_incomplete = !deleted && !(pieces.back()->sequence & LAST_PIECE_FLAG);
            const std::string short_ext = fat_name_text(ByteView(short_name.data() + 8, 3));
            if (live_incomplete || looks_truncated(joined, result.name, short_ext)) {
                result.long_name_incomplete = true;
                if (!short_ext.empty() && !ends_with_ignore_ascii_case(result.name, "." + short_ext))
                    result.name += "." + short_ext;
            }
            return result;
        }
    }
    if (deleted && !first_byte_restored) short_name[0] = '_';
    result.name = short_name_display(short_name, entry.case_flags);
    return result;
}

}  // namespace vtr
