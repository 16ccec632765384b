#include "ntfs/boot_choice.h"

#include <array>
#include <string_view>
#include <vector>

#include "disk/layouts/boot_sector_text.h"
#include "ntfs/file_record.h"
#include "util/saturating.h"

namespace vtr {

namespace {

// The $MFT's first records, each with its own name: where any of them lies, so
// does the $MFT.
constexpr std::array<std::string_view, 4> FIRST_RECORD_NAMES = {"$MFT", "$MFTMirr", "$LogFile", "$Volume"};

std::string byte_text(uint64_t offset) { return "byte " + std::to_string(offset); }

}  // namespace

bool mft_record_is_at_its_place(std::span<uint8_t> bytes, uint64_t number, const NtfsBootSector& boot) {
    if (number >= FIRST_RECORD_NAMES.size()) return false;
    const uint64_t header_number = header_record_number(ByteView(bytes.data(), bytes.size()), 0);
    auto parsed = parse_file_record(bytes, number, boot);
    if (!parsed) {
        drop_parse_error(std::move(parsed).error());
        return false;
    }
    if (!*parsed) return false;
    const MftRecord& record = **parsed;
    if (record.file_name && record.file_name->name == FIRST_RECORD_NAMES[number]) return true;
    // Record 0 carries no number of its own (its header's field is 0).
    return number != 0 && header_number == number;
}

namespace {

// What a boot sector says of the $MFT's place, for the warnings.
std::string mft_place_text(const NtfsBootSector& boot) {
    const uint64_t cluster = bytes_per_cluster(boot);
    return "cluster " + std::to_string(boot.mft_lcn) + " of " + std::to_string(cluster) + " bytes (" +
           byte_text(cluster_byte_offset(boot, boot.mft_lcn)) + ")";
}

struct NamedField {
    const char* name;
    size_t offset;
    size_t width;
    uint64_t (*value)(const NtfsBootSector&);
};

constexpr NamedField BOOT_FIELDS[] = {
    {"bytes per sector", NTFS_BYTES_PER_SECTOR_OFFSET, 2, [](const NtfsBootSector& b) -> uint64_t { return b.bytes_per_sector; }},
    {"sectors per cluster", NTFS_SECTORS_PER_CLUSTER_OFFSET, 1,
     [](const NtfsBootSector& b) -> uint64_t { return b.sectors_per_cluster; }},
    {"total sectors", NTFS_TOTAL_SECTORS_OFFSET, 8, [](const NtfsBootSector& b) -> uint64_t { return b.total_sectors; }},
    {"$MFT cluster", NTFS_MFT_LCN_OFFSET, 8, [](const NtfsBootSector& b) -> uint64_t { return b.mft_lcn; }},
    {"clusters per FILE record", NTFS_CLUSTERS_PER_RECORD_OFFSET, 1,
     [](const NtfsBootSector& b) -> uint64_t { return static_cast<uint8_t>(b.clusters_per_file_record); }},
};

// "sectors per cluster (byte 13: 255 at byte 0, 8 in the backup)".
std::string differing_fields_text(const NtfsBootSector& first, const NtfsBootSector& backup) {
    std::string text;
    for (const NamedField& field : BOOT_FIELDS) {
        const uint64_t a = field.value(first);
        const uint64_t b = field.value(backup);
        if (a == b) continue;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + " (" + byte_span_text(field.offset, field.width) + ": " + std::to_string(a) +
                " at byte 0, " + std::to_string(b) + " in the backup)";
    }
    return text;
}

// Where the backup boot sector may lie: the sector after the ones the first copy
// counts (where mkntfs and Windows write it), then the last sector of the partition
// the volume was listed with, and the last sector the source holds (where it is when
// the count is what was damaged).
std::vector<uint64_t> backup_offsets(const VolumeReader& reader, const std::optional<NtfsBootSector>& first) {
    std::vector<uint64_t> offsets;
    auto add = [&](uint64_t offset) {
        if (offset == 0) return;
        for (uint64_t known : offsets)
            if (known == offset) return;
        offsets.push_back(offset);
    };
    if (first && first->bytes_per_sector >= NTFS_MIN_SECTOR_BYTES && first->bytes_per_sector <= NTFS_MAX_SECTOR_BYTES) {
        uint64_t offset = 0;
        if (checked_mul(first->total_sectors, first->bytes_per_sector, offset)) add(offset);
    }
    if (const auto listed = reader.volume().total_bytes; listed && *listed >= 2 * NTFS_BOOT_SECTOR_BYTES)
        add(*listed - NTFS_BOOT_SECTOR_BYTES);
    if (const auto length = reader.source_length()) {
        const uint64_t start = reader.volume().read_offset;
        const uint64_t held = *length > start ? *length - start : 0;
        if (held >= 2 * NTFS_BOOT_SECTOR_BYTES) add(held - NTFS_BOOT_SECTOR_BYTES);
    }
    return offsets;
}

struct BackupLook {
    uint64_t offset = 0;
    Bytes bytes;
    Result<NtfsBootSector> boot = fail(RecoveryError::invalid_ntfs("not read"));
    std::optional<std::string> unconfirmed;   // when `boot` is usable
};

// How far a look got: a usable copy, a sector that says it is an NTFS boot sector,
// or bytes that do not.
int look_rank(const BackupLook& look) {
    if (look.boot) return 2;
    return has_ntfs_oem_id(look.bytes) ? 1 : 0;
}

// The first backup that is usable and confirmed; else the first usable one; else the
// first that says it is an NTFS boot sector; else the first one read (for the
// refusal), if any.
std::optional<BackupLook> look_for_backup(VolumeReader& reader, const std::optional<NtfsBootSector>& first) {
    std::optional<BackupLook> best;
    for (uint64_t offset : backup_offsets(reader, first)) {
        BackupLook look;
        look.offset = offset;
        look.bytes.resize(NTFS_BOOT_SECTOR_BYTES);
        if (!read_volume_at(reader, offset, look.bytes)) continue;
        look.boot = check_boot_sector(reader, look.bytes);
        if (look.boot) {
            look.unconfirmed = unconfirmed_mft_place(reader, *look.boot);
            if (!look.unconfirmed) return look;
        }
        if (!best || look_rank(look) > look_rank(*best)) best = std::move(look);
    }
    return best;
}

std::string reason_of(const RecoveryError& error) {
    return error.detail.empty() ? fmt_recovery_error(error) : error.detail;
}

// The checks word their refusals for the boot sector at byte 0; said of the backup,
// the field is its own.
std::string backup_reason(const RecoveryError& error) {
    std::string text = reason_of(error);
    constexpr std::string_view FIRST = "the NTFS boot sector's ";
    for (size_t at = text.find(FIRST); at != std::string::npos; at = text.find(FIRST, at)) text.replace(at, FIRST.size(), "its ");
    return text;
}

std::string backup_text(uint64_t offset) {
    return "the backup boot sector at " + byte_text(offset) + " (the volume's last sector)";
}

uint64_t source_bytes_held(const VolumeReader& reader) {
    const uint64_t start = reader.volume().read_offset;
    const uint64_t length = reader.source_length().value_or(U64_MAX);
    return length > start ? length - start : 0;
}

// A confirmed first copy stands, but for a sector count past what the source holds
// while a confirmed backup at the volume's end counts the sectors up to itself and
// agrees in everything else: a cut image has no such backup, a damaged count does.
Result<NtfsBootChoice> choose_sector_count(VolumeReader& reader, const NtfsBootSector& first,
                                           const std::optional<NtfsBootSector>& raw) {
    NtfsBootChoice chosen{first, 0, std::nullopt, std::nullopt};
    const uint64_t held = source_bytes_held(reader);
    if (sat_mul(first.total_sectors, first.bytes_per_sector) <= held) return chosen;
    const std::optional<BackupLook> backup = look_for_backup(reader, raw);
    if (!backup || !backup->boot || backup->unconfirmed) return chosen;
    NtfsBootSector same_count = *backup->boot;
    same_count.total_sectors = first.total_sectors;
    same_count.serial = first.serial;
    if (same_count != first || sat_mul(backup->boot->total_sectors, backup->boot->bytes_per_sector) > held)
        return chosen;
    chosen.warning = "The NTFS boot sector at byte 0 counts " + std::to_string(first.total_sectors) +
                     " sectors (total sectors, bytes 40-47), more than the " + std::to_string(held) +
                     " bytes the source holds of the volume; " + backup_text(backup->offset) + " counts " +
                     std::to_string(backup->boot->total_sectors) +
                     ", which the source holds, and agrees in everything else: the scan reads the volume by the "
                     "backup boot sector";
    chosen.boot = *backup->boot;
    chosen.offset = backup->offset;
    return chosen;
}

}  // namespace

std::optional<std::string> unconfirmed_mft_place(VolumeReader& reader, const NtfsBootSector& boot) {
    const auto geometry = validate_ntfs_geometry(boot);
    if (!geometry) return reason_of(geometry.error());
    Bytes buffer(geometry->file_record_size);
    for (uint64_t number = 0; number < FIRST_RECORD_NAMES.size(); ++number) {
        const uint64_t offset = sat_add(geometry->mft_byte_offset, sat_mul(number, geometry->file_record_size));
        if (!read_volume_at(reader, offset, buffer)) continue;
        if (mft_record_is_at_its_place(buffer, number, boot)) return std::nullopt;
    }
    return "none of MFT records 0 to 3 lies where it puts the $MFT, at " + mft_place_text(boot);
}

std::string unconfirmed_geometry_note(const NtfsBootSector& boot) {
    return "No MFT record lies where the boot sector puts the $MFT, at " + mft_place_text(boot) +
           ": the volume's geometry is unconfirmed, and the data runs may point at another file's bytes";
}

Result<NtfsBootChoice> choose_ntfs_boot_sector(VolumeReader& reader) {
    Bytes sector(NTFS_BOOT_SECTOR_BYTES);
    Result<NtfsBootSector> first = fail(RecoveryError::invalid_ntfs("not read"));
    if (auto read = read_volume_at(reader, 0, sector))
        first = check_boot_sector(reader, sector);
    else
        first = fail(std::move(read).error());
    // The first copy's fields, even where its checks refused them: they say where its
    // backup should be.
    std::optional<NtfsBootSector> raw;
    if (auto parsed = parse_ntfs_boot_sector(sector)) raw = *parsed;
    std::optional<std::string> first_unconfirmed;
    if (first) {
        first_unconfirmed = unconfirmed_mft_place(reader, *first);
        if (!first_unconfirmed) return choose_sector_count(reader, *first, raw);
    }
    const std::optional<BackupLook> backup = look_for_backup(reader, raw);

    const std::string first_fault =
        first ? "The NTFS boot sector at byte 0 cannot be confirmed: " + *first_unconfirmed
              : "The NTFS boot sector at byte 0 cannot be used (" + reason_of(first.error()) + ")";
    if (backup && backup->boot && !backup->unconfirmed) {
        std::string warning = first_fault + "; " + backup_text(backup->offset);
        if (first) warning += " differs in " + differing_fields_text(*first, *backup->boot) + " and";
        warning += " puts the $MFT at " + mft_place_text(*backup->boot) +
                   ", where MFT record 0 lies: the scan reads the volume by the backup boot sector";
        return NtfsBootChoice{*backup->boot, backup->offset, std::move(warning), std::nullopt};
    }
    if (first) {
        std::string warning = first_fault;
        if (!backup)
            warning += ", and no backup boot sector can be read at the volume's end";
        else if (!backup->boot)
            warning += ", and " + backup_text(backup->offset) + " cannot be used (" + backup_reason(backup->boot.error()) +
                       ")";
        else if (*backup->boot == *first)
            warning += ", and " + backup_text(backup->offset) + " says the same";
        else
            warning += ", and neither can " + backup_text(backup->offset) + " (" + *backup->unconfirmed + ")";
        warning += "; the scan reads the volume by the boot sector at byte 0, and rates no candidate read through it "
                   "Excellent";
        return NtfsBootChoice{*first, 0, std::move(warning), unconfirmed_geometry_note(*first)};
    }
    if (backup && backup->boot) {
        std::string warning = first_fault + "; the scan reads the volume by " + backup_text(backup->offset) +
                              ", though " + *backup->unconfirmed + ", and rates no candidate read through it Excellent";
        return NtfsBootChoice{*backup->boot, backup->offset, std::move(warning),
                              unconfirmed_geometry_note(*backup->boot)};
    }
    // Neither copy can be used: the first copy's refusal, with what the backup holds.
    RecoveryError error = std::move(first).error();
    if (error.kind == RecoveryErrorKind::InvalidNtfs || error.kind == RecoveryErrorKind::UnsupportedFileSystem) {
        if (!error.detail.empty()) {
            if (!backup)
                error.detail += "; no backup boot sector can be read at the volume's end";
            else if (backup->bytes == sector)
                error.detail += "; " + backup_text(backup->offset) + " holds the same bytes";
            else
                error.detail += "; " + backup_text(backup->offset) + " cannot be used either (" +
                                backup_reason(backup->boot.error()) + ")";
        }
    }
    return fail(std::move(error));
}

}  // namespace vtr
