#pragma once
// The volume serial number that Windows keeps in a volume's boot sector and copies
// into every shortcut made on that volume (LinkInfo's drive serial): the low 32
// bits of the NTFS serial, or the FAT and exFAT volume id.
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/byte_view.h"

namespace vtr {

constexpr size_t VOLUME_SERIAL_SECTOR_BYTES = 512;

// Nothing for another file system, or a FAT boot sector without an extended boot
// signature (no volume id). `fs_type` names FAT volumes, whose sector carries no
// single mark of its own.
std::optional<uint32_t> volume_serial_low32(ByteView boot_sector, std::string_view fs_type);

}  // namespace vtr
