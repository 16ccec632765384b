#pragma once
// Recognises a file system from its first sectors: NTFS, exFAT, FAT32, FAT16 and
// FAT12 boot sectors and the ext2/3/4 superblock, with the file system's size where
// the sector gives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "disk/byte_source.h"
#include "util/byte_view.h"

namespace vtr {

inline constexpr uint64_t PROBE_SECTOR_BYTES = 512;

struct ProbeResult {
    std::string fs_type;               // "NTFS", "exFAT", "FAT32", "FAT16", "FAT12", "ext2", "ext3", "ext4"
    std::optional<uint64_t> size;      // bytes, when the sector gives it
    bool operator==(const ProbeResult&) const = default;
};

// A first sector of at least 512 bytes: an NTFS, exFAT or FAT boot sector, or nothing.
std::optional<ProbeResult> classify_boot_sector(ByteView sector);

// The 1,024-byte ext superblock (the bytes at 1024 from the file system's start), or
// nothing when the magic is missing; a superblock that fails its checks gives no size
// (the scan then looks for its backup). `source_bytes`: what the source holds from the
// file system's start, when known, against which a damaged block count is judged.
std::optional<ProbeResult> classify_ext_superblock(ByteView superblock,
                                                   std::optional<uint64_t> source_bytes = std::nullopt);

// Why a probe found nothing, for callers that must tell "no file system here" from
// "the source could not be read here" (the end of a disk of unknown size).
enum class ProbeMiss { NotRecognised, ReadFailed };

// Probes the boot sector at `offset`, then the ext superblock behind it, never
// reading at or past `limit`. Nothing when no file system is recognised. An ext
// superblock that cannot be read, fails its checks or describes more than the source
// holds is weighed against its backups (group 1's, then further groups'), as the ext
// scan weighs it: the name and size are those of the superblock the scan will read
// the volume by. With `consult_copies`, what the first structures do not show is
// looked for in the copies a file system keeps: the backup superblocks where group 1
// and the further groups keeping one would start, when the bytes at 1,024 carry no
// ext magic (zeroed or damaged); a sound FAT32 backup boot
// sector or exFAT backup boot region, or the NTFS backup boot sector in the volume's
// last sector, behind a first sector no family recognises (a failing disk's damage
// to the primary does not hide the volume). The sweep of a whole disk, which probes
// every MiB of empty space, does without.
std::optional<ProbeResult> probe_filesystem_at(ByteSource& source, uint64_t offset, uint64_t limit,
                                               ProbeMiss* miss = nullptr, bool consult_copies = true);

// Whether a first sector still shows that a boot sector was written there: its
// 0x55AA signature, or a family's identifying text with at most two bytes changed.
// An unformatted partition shows neither.
bool has_boot_sector_trace(ByteView sector);
// Whether a first sector holds a family's identifying text (NTFS, exFAT, FAT) with at
// most two bytes changed: a volume's boot sector, never a partition table.
bool names_a_boot_sector(ByteView sector);

// Why no file system is recognised at `offset`, naming what failed in the structure
// the bytes come closest to: a boot sector whose 0x55AA signature is gone, or whose
// OEM identifier or FAT type text has a byte or two changed, as a failing disk
// leaves them ("the NTFS boot sector has no 0x55AA signature at bytes 510-511
// (found 0x0000)"); else what the bytes that would name a boot sector or an ext
// superblock hold, or that no file system is there at all (all zeros, or no trace of
// one). Byte offsets count from `offset`; where that is not the source's start the
// text says so. Nothing when a file system is recognised there.
std::optional<std::string> explain_unrecognised_filesystem(ByteSource& source, uint64_t offset, uint64_t limit);

// The structures of a second file system at the start of a volume that `fs_type`
// names: a checked ext superblock behind an NTFS, exFAT or FAT boot sector, or such
// a boot sector in front of an ext volume's superblock. A volume re-formatted
// without being wiped can hold both, and the scan reads only the first. Nothing when
// there is none; otherwise what is there ("an ext4 superblock", "an NTFS boot sector").
std::optional<std::string> other_file_system_structures(ByteSource& source, uint64_t limit, std::string_view fs_type);

}  // namespace vtr
