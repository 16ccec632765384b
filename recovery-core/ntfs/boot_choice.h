#pragma once
// Which of the volume's two boot sectors a scan reads the volume by.
//
// NTFS keeps a copy of its boot sector in the volume's last sector. A damaged field
// of the one at byte 0 (a cluster size of 2 sectors for 8, say) still parses, and a
// scan that believed it would read every data run at the wrong place and hand back
// another file's bytes. So a boot sector is taken only when the volume confirms it:
// the $MFT's first records lie where its geometry puts them. The one at byte 0 is
// preferred whenever it is confirmed; the backup is taken only when it is confirmed
// and the first is not (or cannot be used at all), and a warning says which copy was
// used and why.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "util/result.h"

namespace vtr {

struct NtfsBootChoice {
    NtfsBootSector boot;
    uint64_t offset = 0;                 // where the chosen copy lies (0: the boot sector itself)
    std::optional<std::string> warning;  // which copy was used and why, when not the sound first one
    // Set when nothing on the volume confirms the chosen geometry: what the candidates
    // read through it must say of themselves.
    std::optional<std::string> unconfirmed_note;
};

// Whether `bytes` (one record, fixed up in place) are record `number` (0 to 3) of the
// $MFT: a FILE record with its own name ($MFT, $MFTMirr, $LogFile, $Volume) or, for
// records 1 to 3, its own number in its header.
bool mft_record_is_at_its_place(std::span<uint8_t> bytes, uint64_t number, const NtfsBootSector& boot);

// Whether the $MFT lies where `boot` puts it: one of records 0 to 3 ($MFT,
// $MFTMirr, $LogFile, $Volume) read at the $MFT's place parses as a FILE record and
// carries its own name (or, for records 1 to 3, its own number in its header). A
// cluster or record size that is wrong moves that place or breaks the records'
// update sequences, so no such record is found. Nothing when confirmed, else why not.
std::optional<std::string> unconfirmed_mft_place(VolumeReader& reader, const NtfsBootSector& boot);

// The boot sector at byte 0 when it is sound and confirmed; else the backup in the
// volume's last sector when that is; else the first that can be used at all, marked
// unconfirmed. Errors: the first copy's error, naming what was found of the backup,
// when neither copy can be used.
Result<NtfsBootChoice> choose_ntfs_boot_sector(VolumeReader& reader);

// The note a candidate read through an unconfirmed geometry carries, and the
// quality it may have at most (its content may be another file's).
std::string unconfirmed_geometry_note(const NtfsBootSector& boot);

}  // namespace vtr
