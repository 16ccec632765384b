#include "disk/fs_probe.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "disk/fs_names.h"
#include "disk/layouts/boot_sector_text.h"
#include "disk/layouts/exfat_boot_sector.h"
#include "disk/layouts/fat_boot_copies.h"
#include "disk/layouts/ext_superblock.h"
#include "disk/layouts/ext_superblock_backup.h"
#include "disk/layouts/fat_boot_sector.h"
#include "disk/layouts/ntfs_boot_sector.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

std::optional<uint64_t> product_if_nonzero(uint64_t count, uint64_t unit) {
    uint64_t size = 0;
    if (count == 0 || !checked_mul(count, unit, size)) return std::nullopt;
    return size;
}

// NTFS: total sectors times bytes per sector, when that is a sector size.
ProbeResult classify_ntfs(const NtfsBootSector& boot) {
    if (!is_sector_size(boot.bytes_per_sector)) return {"NTFS", std::nullopt};
    return {"NTFS", product_if_nonzero(boot.total_sectors, boot.bytes_per_sector)};
}

// exFAT: volume length in sectors; geometry the exFAT readers refuse gives no size.
ProbeResult classify_exfat(ByteView sector, const ExFatBootSector& fields) {
    const auto geometry = parse_exfat_boot_sector(sector);
    if (!geometry) return {"exFAT", std::nullopt};
    return {"exFAT", product_if_nonzero(fields.volume_length, geometry->bytes_per_sector)};
}

// FAT: the 16-bit sector count, or the 32-bit one when that is 0.
std::optional<uint64_t> fat_size(const FatBootSector& fields) {
    const uint64_t bytes_per_sector = fields.bytes_per_sector;
    if (!is_sector_size(bytes_per_sector)) return std::nullopt;
    uint64_t sectors = fields.total_sectors_16;
    if (sectors == 0) sectors = fields.total_sectors_32;
    return product_if_nonzero(sectors, bytes_per_sector);
}

bool text_is(const std::array<char, 8>& text, std::string_view prefix) {
    return std::string_view(text.data(), text.size()).starts_with(prefix);
}

// A FAT12/16 boot sector whose type text was damaged: the text only names the format,
// and such a sector still shows what no other sector does together: a jump to boot
// code (or the extended boot signature), geometry the FAT readers accept, a media
// descriptor and a 16-bit FAT size.
bool is_fixed_root_bpb(ByteView sector, const FatBootSector& fields) {
    constexpr size_t MEDIA_OFFSET = 0x15;
    constexpr size_t EXTENDED_SIGNATURE_OFFSET = 0x26;
    const uint8_t jump = sector[0];
    const bool boot_code = (jump == 0xEB && sector[2] == 0x90) || jump == 0xE9;
    const uint8_t media = sector[MEDIA_OFFSET];
    if (!(boot_code || sector[EXTENDED_SIGNATURE_OFFSET] == 0x29) || fields.fat_size_16 == 0 ||
        fields.root_entry_count == 0 || !(media == 0xF0 || media >= 0xF8))
        return false;
    const auto info = parse_fat_boot_sector(sector);
    return info && info->total_sectors != 0 && info->cluster_count != 0;
}

std::optional<ProbeResult> classify_fat(ByteView sector) {
    const auto fields = parse_fat_boot_sector_fields(sector);
    if (!fields) return std::nullopt;
    // The type text only says a FAT boot sector is here; the type itself is the one
    // the FAT readers will read the volume as.
    const bool fat32_text = text_is(fields->type_text_32, "FAT32   ");
    if (!fat32_text && !text_is(fields->type_text_16, "FAT1") && !is_fixed_root_bpb(sector, *fields))
        return std::nullopt;
    std::string name = fat32_text ? "FAT32" : (fields->type_text_16[4] == '2' ? "FAT12" : "FAT16");
    if (const auto info = parse_fat_boot_sector(sector)) name = fat_type_name(info->fat_type);
    return ProbeResult{std::move(name), fat_size(*fields)};
}

// The text that says which family's boot sector a sector is, where it lies, and how
// much of it the probe goes by (the FAT12/16 text only by its "FAT1").
struct FamilyMark {
    std::string_view structure;   // as a refusal names it
    std::string_view field;
    size_t offset;
    std::string_view text;
    size_t probed_bytes;
};

constexpr FamilyMark FAMILY_MARKS[] = {
    {"NTFS boot sector", "OEM identifier", NTFS_OEM_ID_OFFSET, NTFS_OEM_ID, NTFS_OEM_ID.size()},
    {"exFAT boot sector", "OEM identifier", EXFAT_OEM_ID_OFFSET, EXFAT_OEM_ID, EXFAT_OEM_ID.size()},
    {"FAT boot sector", "file-system type text", FAT32_TYPE_TEXT_OFFSET, "FAT32   ", 8},
    {"FAT boot sector", "file-system type text", FAT16_TYPE_TEXT_OFFSET, "FAT16   ", 4},
    {"FAT boot sector", "file-system type text", FAT16_TYPE_TEXT_OFFSET, "FAT12   ", 4},
};

// A failing disk changes a byte or two; a text that keeps six of its eight bytes
// says which family the sector was written as, and chance leaves that in no sector
// that is not one.
constexpr size_t MOST_CHANGED_MARK_BYTES = 2;

const FamilyMark* nearest_family_mark(ByteView sector) {
    const FamilyMark* nearest = nullptr;
    size_t fewest = MOST_CHANGED_MARK_BYTES + 1;
    for (const FamilyMark& mark : FAMILY_MARKS) {
        const size_t differing = differing_bytes(sector, mark.offset, mark.text);
        if (differing < fewest) {
            nearest = &mark;
            fewest = differing;
        }
    }
    return nearest;
}

// What kept a sector written as `mark`'s family from being recognised: its text,
// its signature, or both.
std::string boot_sector_faults(ByteView sector, const FamilyMark& mark) {
    std::string faults;
    if (differing_bytes(sector, mark.offset, mark.text.substr(0, mark.probed_bytes)) != 0)
        faults = text_field_mismatch(mark.structure, mark.field, mark.offset, sector, mark.text);
    if (!has_boot_signature(sector)) {
        if (!faults.empty()) faults += "; ";
        faults += missing_signature_text(mark.structure, sector);
    }
    return faults;
}

// Neither a boot sector nor an ext superblock: what the bytes that would say so hold.
std::string no_structure_text(ByteView sector, bool superblock_in_source) {
    std::string text = "no NTFS, exFAT or FAT boot sector at byte 0 (bytes 3-10 hold " +
                       bytes_hex_text(sector, NTFS_OEM_ID_OFFSET, NTFS_OEM_ID.size()) + ", bytes 510-511 " +
                       signature_bytes_text(sector) + ")";
    if (!superblock_in_source) return text + ", and the source ends before an ext superblock at byte 1024 would";
    return text + " and no ext superblock at byte 1024 (its s_magic is not 0xEF53)";
}

}  // namespace

std::optional<ProbeResult> classify_boot_sector(ByteView sector) {
    if (sector.size() < PROBE_SECTOR_BYTES || !has_boot_signature(sector)) return std::nullopt;
    if (has_ntfs_oem_id(sector)) {
        if (const auto boot = parse_ntfs_boot_sector(sector)) return classify_ntfs(*boot);
    }
    if (const auto fields = parse_exfat_boot_sector_fields(sector)) return classify_exfat(sector, *fields);
    return classify_fat(sector);
}

std::optional<ProbeResult> classify_ext_superblock(ByteView superblock, std::optional<uint64_t> source_bytes) {
    const auto raw_features = parse_ext_superblock_features(superblock);
    if (superblock.size() < EXT_SUPERBLOCK_BYTES || !raw_features) return std::nullopt;
    // The magic names an ext volume; only a superblock the ext readers accept gives a
    // size, so the listing never offers a range they would refuse to read.
    const auto checked = parse_ext_superblock(superblock, source_bytes);
    if (!checked) {
        ExtSuperblock features;
        features.feature_compat = raw_features->compat;
        features.feature_incompat = raw_features->incompat;
        return ProbeResult{std::string(ext_family_name(features)), std::nullopt};
    }
    return ProbeResult{std::string(ext_family_name(*checked)), product_if_nonzero(checked->blocks_count, checked->block_size)};
}

namespace {

// The name and size of the ext volume at `offset` from the superblock a scan reads it
// by: the primary, or a backup (group 1's, or a further group's where that one is
// damaged too) where the primary cannot be read, fails its checks or describes more
// than the source holds (choose_ext_superblock; at least one more read of 1,024
// bytes, made only then). With `backup_without_magic`, a
// primary with no ext magic at all (zeroed or damaged) is looked behind too.
std::optional<ProbeResult> probe_ext_volume(ByteSource& source, uint64_t offset, uint64_t room,
                                            const Result<ByteView>& primary, bool backup_without_magic) {
    std::optional<ProbeResult> found;
    if (primary) {
        found = classify_ext_superblock(*primary, room);
        if (!found && !backup_without_magic) return found;
        if (found && found->size && *found->size <= room) {
            const auto checked = parse_ext_superblock(*primary, room);
            if (!checked || !ext_superblock_fault(*primary, *checked)) return found;
        }
    }
    const auto choice = choose_ext_superblock(source, offset, room, primary);
    if (!choice) return found;
    return ProbeResult{std::string(ext_family_name(choice->sb)),
                       product_if_nonzero(choice->sb.blocks_count, choice->sb.block_size)};
}

// An NTFS volume whose boot sector is damaged past recognising keeps a copy in its
// last sector: the source's last sector when it is one that counts the volume's
// sectors up to itself from `offset` (so the copy of a volume further on, or of a
// volume this one replaced, is not taken for it).
std::optional<ProbeResult> probe_ntfs_backup(ByteSource& source, uint64_t offset, uint64_t limit) {
    if (limit < offset || limit - offset < 2 * PROBE_SECTOR_BYTES) return std::nullopt;
    const uint64_t at = limit - offset - PROBE_SECTOR_BYTES;
    std::array<uint8_t, PROBE_SECTOR_BYTES> bytes{};
    if (!source.read_exact(offset + at, bytes)) return std::nullopt;
    const ByteView sector(bytes.data(), bytes.size());
    if (!has_boot_signature(sector) || !has_ntfs_oem_id(sector)) return std::nullopt;
    const auto boot = parse_ntfs_boot_sector(sector);
    uint64_t counted = 0;
    if (!boot || !is_sector_size(boot->bytes_per_sector) ||
        !checked_mul(boot->total_sectors, boot->bytes_per_sector, counted) || counted != at)
        return std::nullopt;
    return classify_ntfs(*boot);
}

// A sound backup boot sector or region behind a first sector that no family
// recognises; its size is cut to what the source holds.
std::optional<ProbeResult> probe_backup_boot(ByteSource& source, uint64_t offset, uint64_t limit) {
    const auto found = find_sound_backup_boot(source, offset);
    if (!found) return std::nullopt;
    std::optional<uint64_t> size;
    if (found->size != 0) size = std::min(found->size, limit - offset);
    return ProbeResult{found->fs_type, size};
}

// A FAT or exFAT volume is named and sized by the copy its scan will read it by: a
// FAT32 boot sector whose 16-bit FAT size was damaged reads as FAT16 by itself.
void name_by_chosen_copy(ByteSource& source, uint64_t offset, uint64_t limit, ProbeResult& found) {
    const uint64_t room = limit - offset;
    if (is_fat_filesystem(found.fs_type)) {
        const auto choice = choose_fat_boot_sector(source, offset);
        if (!choice) return;
        found.fs_type = std::string(fat_type_name(choice->info.fat_type));
        if (!found.size && is_sector_size(choice->info.bytes_per_sector))
            if (auto size = product_if_nonzero(choice->info.total_sectors, choice->info.bytes_per_sector))
                found.size = std::min(*size, room);
    } else if (is_exfat_filesystem(found.fs_type) && !found.size) {
        const auto choice = choose_exfat_boot_region(source, offset);
        if (!choice) return;
        if (auto size = product_if_nonzero(choice->volume_length, choice->geometry.bytes_per_sector))
            found.size = std::min(*size, room);
    }
}

}  // namespace

bool has_boot_sector_trace(ByteView sector) {
    return has_boot_signature(sector) || names_a_boot_sector(sector);
}

bool names_a_boot_sector(ByteView sector) { return nearest_family_mark(sector) != nullptr; }

std::optional<ProbeResult> probe_filesystem_at(ByteSource& source, uint64_t offset, uint64_t limit,
                                               ProbeMiss* miss, bool consult_copies) {
    ProbeMiss ignored;
    ProbeMiss& why = miss ? *miss : ignored;
    why = ProbeMiss::NotRecognised;
    uint64_t end = 0;
    if (!checked_add(offset, PROBE_SECTOR_BYTES, end) || limit < end) return std::nullopt;
    std::array<uint8_t, PROBE_SECTOR_BYTES> sector{};
    if (!source.read_exact(offset, sector)) {
        why = ProbeMiss::ReadFailed;
        return std::nullopt;
    }
    if (auto found = classify_boot_sector(ByteView(sector.data(), sector.size()))) {
        if (consult_copies) name_by_chosen_copy(source, offset, limit, *found);
        return found;
    }

    uint64_t superblock_end = 0;
    if (!checked_add(offset, EXT_SUPERBLOCK_START + EXT_SUPERBLOCK_BYTES, superblock_end) ||
        superblock_end > limit)
        return std::nullopt;
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> superblock{};
    if (!source.read_exact(offset + EXT_SUPERBLOCK_START, superblock)) {
        if (auto backup = probe_ext_volume(source, offset, limit - offset, fail(RecoveryError::io("unreadable")), true))
            return backup;
        if (auto backup = probe_ntfs_backup(source, offset, limit)) return backup;
        why = ProbeMiss::ReadFailed;
        return std::nullopt;
    }
    if (auto ext = probe_ext_volume(source, offset, limit - offset, ByteView(superblock.data(), superblock.size()),
                                    consult_copies))
        return ext;
    if (!consult_copies) return std::nullopt;
    if (auto backup = probe_backup_boot(source, offset, limit)) return backup;
    return probe_ntfs_backup(source, offset, limit);
}

namespace {

// Where the byte offsets of a text about a volume inside a larger source count from.
std::string counted_from_text(uint64_t offset) {
    if (offset == 0) return "";
    return "; byte offsets count from the partition's first byte, byte " + std::to_string(offset) + " of the source";
}

// No family's trace at all: bytes 0-2047 all zeros (an unformatted partition), or
// nothing that names a file system.
std::string no_file_system_text(ByteSource& source, uint64_t offset, uint64_t limit, ByteView sector,
                                bool superblock_in_source) {
    const std::string none = offset == 0 ? "the volume holds no file system" : "the partition holds no file system";
    if (superblock_in_source) {
        std::array<uint8_t, EXT_SUPERBLOCK_START + EXT_SUPERBLOCK_BYTES> start{};
        if (source.read_exact(offset, start) && std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0; }))
            return none + ": its first " + std::to_string(start.size()) + " bytes are all zeros (never formatted, or wiped)";
    } else if (limit - offset >= PROBE_SECTOR_BYTES &&
               std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) {
        return none + ": its first 512 bytes are all zeros";
    }
    return none + " with a known signature: " + no_structure_text(sector, superblock_in_source);
}

std::string explain_at(ByteSource& source, uint64_t offset, uint64_t limit, ProbeMiss miss) {
    std::array<uint8_t, PROBE_SECTOR_BYTES> bytes{};
    if (!source.read_exact(offset, bytes)) return "the boot sector at byte 0 could not be read";
    const ByteView sector(bytes.data(), bytes.size());
    if (const FamilyMark* mark = nearest_family_mark(sector)) {
        std::string faults = boot_sector_faults(sector, *mark);
        if (!faults.empty()) return faults;
    }
    uint64_t superblock_end = 0;
    const bool superblock_in_source =
        checked_add(offset, EXT_SUPERBLOCK_START + EXT_SUPERBLOCK_BYTES, superblock_end) &&
        superblock_end <= limit;
    // The probe read the superblock's place after the sector and found no magic.
    if (superblock_in_source && miss == ProbeMiss::ReadFailed)
        return "the ext superblock at byte 1024 could not be read";
    // A 0x55AA signature with no family's text beside it names no file system either:
    // one wording for every source that holds none.
    return no_file_system_text(source, offset, limit, sector, superblock_in_source);
}

}  // namespace

std::optional<std::string> explain_unrecognised_filesystem(ByteSource& source, uint64_t offset, uint64_t limit) {
    ProbeMiss miss = ProbeMiss::NotRecognised;
    if (probe_filesystem_at(source, offset, limit, &miss)) return std::nullopt;
    uint64_t end = 0;
    if (!checked_add(offset, PROBE_SECTOR_BYTES, end) || limit < end)
        return "the source holds " + std::to_string(limit > offset ? limit - offset : 0) +
               " bytes from the file system's start, fewer than the 512 of a boot sector";
    return explain_at(source, offset, limit, miss) + counted_from_text(offset);
}

std::optional<std::string> other_file_system_structures(ByteSource& source, uint64_t limit, std::string_view fs_type) {
    if (limit < EXT_SUPERBLOCK_START + EXT_SUPERBLOCK_BYTES) return std::nullopt;
    std::array<uint8_t, PROBE_SECTOR_BYTES> sector{};
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> superblock{};
    if (!source.read_exact(0, sector) || !source.read_exact(EXT_SUPERBLOCK_START, superblock)) return std::nullopt;
    const auto boot = classify_boot_sector(ByteView(sector.data(), sector.size()));
    const auto ext = parse_ext_superblock(ByteView(superblock.data(), superblock.size()), limit);
    if (!boot || !ext) return std::nullopt;
    if (is_ext_filesystem(fs_type)) return (boot->fs_type.starts_with("FAT") ? "a " : "an ") + boot->fs_type + " boot sector";
    return "an " + std::string(ext_family_name(*ext)) + " superblock";
}

}  // namespace vtr
