#pragma once
// The name of a FAT short entry from the long-name entries before it.
//
// Long-name pieces belong to a short entry only when their checksum is the short
// name's: a newer, shorter entry can take the first slots of a deleted set and leave
// pieces that belong to nothing. A deleted short entry has lost its first byte, but
// the checksum pins it down: only one byte gives the pieces' checksum.
#include <string>
#include <vector>

#include "fat/fat_dir_entry.h"

namespace vtr {

// 255 characters need 20 pieces; more is damage, not a name.
inline constexpr size_t FAT_MAX_LONG_NAME_PIECES = 20;

struct FatEntryName {
    std::string name;
    bool long_name_incomplete = false;  // the last pieces were gone; the short extension was added
};

// `gathered` holds the long-name entries physically before the short entry, in
// directory order (cleared by the caller after each short entry).
FatEntryName fat_entry_name(const std::vector<FatLongNameEntry>& gathered, const FatDirEntry& entry);

// The first byte a deleted short name had, from the checksum its long-name pieces
// carry: the one value that gives that checksum.
uint8_t restore_deleted_first_byte(const std::array<uint8_t, 11>& short_name, uint8_t checksum);

}  // namespace vtr
