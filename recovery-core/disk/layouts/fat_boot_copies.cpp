/*
 * Picks the boot sector a FAT or exFAT volume is read by and words a warning when the choice needs
 * explaining. A FAT candidate is tested on its own fields and then against the FATs on the disk,
 * an exFAT one on its fields and then on its region's checksum; the first fault ends the test and
 * becomes message text. When the first copy has a fault, the places a backup can lie are tried in
 * order and the first sound one wins. Failing that, the first copy is read as it stands, for some
 * FAT faults with a corrected FAT size, and an error is returned where it gives no usable
 * geometry.
 */
#include "disk/layouts/fat_boot_copies.h"

#include <algorithm>
#include <array>
#include <vector>

#include "disk/layouts/boot_sector_text.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr std::string_view FAT_BOOT = "FAT boot sector";
constexpr std::string_view EXFAT_BOOT = "exFAT boot sector";
constexpr size_t FAT_SIZE_16_OFFSET = 0x16;
constexpr size_t FAT_SIZE_32_OFFSET = 0x24;
constexpr size_t FAT32_ROOT_CLUSTER_OFFSET = 0x2C;
constexpr size_t FAT32_BACKUP_SECTOR_OFFSET = 0x32;
// The on-disk field is eight bytes wide and padded with blanks, so the three trailing blanks take
// part in the comparison.
constexpr std::string_view FAT32_TYPE_TEXT = "FAT32   ";
// How far past a FAT size too small for its clusters the second FAT's start is looked
// for: a failing disk changes a bit or two of the field, not the layout.
constexpr uint64_t MOST_FAT_SECTORS_SEARCHED = 256;

using Sector = std::array<uint8_t, FAT_BOOT_SECTOR_BYTES>;

std::string hex32(uint32_t value) { return "0x" + hex_upper(value, 8); }

// A failed read becomes an empty result, so callers can count it as one more fault and go on to
// the next copy.
std::optional<Sector> read_sector(ByteSource& source, uint64_t offset) {
    Sector sector{};
    if (!source.read_exact(offset, sector)) return std::nullopt;
    return sector;
}

// The view is built from the array's pointer, so the sector must outlive it.
ByteView view(const Sector& sector) { return ByteView(sector.data(), sector.size()); }

// What kind of fault a FAT boot sector has: the ones the rest of the volume can
// make up for when no copy is sound.
enum class FatFaultKind { Other, Fat16SizeOnFat32, FatTooSmall, FatSizeNotConfirmed };

// The text ends up in a warning or an error; the kind decides whether
// read_fat_primary_as_it_stands tries a correction. Other means none is tried.
struct FatFault {
    std::string text;
    FatFaultKind kind = FatFaultKind::Other;
};

// Sectors one FAT must have to hold an entry for each cluster. A FAT12 volume of 2,847 clusters
// has 2,849 entries, which take 4,274 bytes, so 9 sectors of 512 bytes. The sector size must not
// be 0.
uint64_t fat_sectors_needed(const FatBootInfo& info) {
    // Clusters are numbered from 2, so two entries precede the first cluster's. Widening first
    // keeps the sum from wrapping in 32 bits.
    const uint64_t entries = uint64_t{info.cluster_count} + 2;
    uint64_t bytes = 0;
    switch (info.fat_type) {
        // Two FAT12 entries share three bytes; the added 1 rounds up the half byte an odd number
        // of entries leaves.
        case FatType::Fat12: bytes = (entries * 3 + 1) / 2; break;
        case FatType::Fat16: bytes = entries * 2; break;
        case FatType::Fat32: bytes = entries * 4; break;
    }
    return (bytes + info.bytes_per_sector - 1) / info.bytes_per_sector;
}

bool has_fat32_type_text(ByteView sector) { return sector.equals_at(FAT32_TYPE_TEXT_OFFSET, FAT32_TYPE_TEXT); }

std::string fat_size_field(bool fat32) {
    return fat32 ? "sectors-per-FAT field BPB_FATSz32" : "sectors-per-FAT field BPB_FATSz16";
}

// Tests the sector by its own bytes alone, without reading the disk. The order counts: the
// geometry fields are tested before fat_boot_geometry computes with them, and the cluster count
// before the root cluster is compared with it.
std::optional<FatFault> check_fat_boot_sector(ByteView sector) {
    const auto fields = parse_fat_boot_sector_fields(sector);
    if (!fields) return FatFault{"the FAT boot sector is shorter than 512 bytes"};
    const FatBootSector& f = *fields;
    if (!has_boot_signature(sector)) return FatFault{missing_signature_text(FAT_BOOT, sector)};
    const bool fat32_text = has_fat32_type_text(sector);
    // A FAT32 sector's text is weighed against its backup's; FAT12 and FAT16 keep no
    // backup, and their type comes from the cluster count, not from the text.
    if (!fat32_text && f.fat_size_16 == 0 && !sector.equals_at(FAT16_TYPE_TEXT_OFFSET, "FAT1"))
        return FatFault{text_field_mismatch(FAT_BOOT, "file-system type text", FAT32_TYPE_TEXT_OFFSET, sector,
                                            FAT32_TYPE_TEXT)};
    // The same test runs again in read_fat_primary_as_it_stands, where this fault means an error
    // and not a warning.
    if (auto fault = fat_geometry_fault(f)) return FatFault{std::move(*fault)};
    // The type text and the 16-bit size contradict each other, so one of them is wrong. The kind
    // set here lets the primary still be read by its 32-bit size when no backup is sound.
    if (fat32_text && f.fat_size_16 != 0)
        return FatFault{field_value_text(FAT_BOOT, "sectors-per-FAT field BPB_FATSz16", FAT_SIZE_16_OFFSET, 2,
                                         f.fat_size_16) +
                            ", where a FAT32 boot sector (its type text says FAT32) holds 0 and keeps its FAT size "
                            "in BPB_FATSz32 (bytes 36-39)",
                        FatFaultKind::Fat16SizeOnFat32};
    // From here on a 16-bit size of 0 alone marks the sector as FAT32; the type text has no
    // further say.
    const bool fat32 = f.fat_size_16 == 0;
    const uint64_t fat_size = fat32 ? f.fat_size_32 : f.fat_size_16;
    // A size of 0 can only have come from the 32-bit field, because the 16-bit one is used only
    // when it is not 0. That is why the message names the FAT32 field outright.
    if (fat_size == 0) return FatFault{field_value_text(FAT_BOOT, fat_size_field(true), FAT_SIZE_32_OFFSET, 4, 0)};
    const FatBootInfo info = fat_boot_geometry(f, fat32, fat_size);
    if (info.total_sectors == 0) return FatFault{"the FAT boot sector's total sectors (bytes 19-20 and 32-35) are 0"};
    if (info.cluster_count == 0)
        return FatFault{"the FAT boot sector's geometry leaves no data clusters: its " +
                        std::to_string(info.total_sectors) + " sectors end before the data region at sector " +
                        std::to_string(info.first_data_sector)};
    // With 100,000 clusters on FAT32 and 512-byte sectors, 100,002 entries of 4 bytes need 782
    // sectors: a field of 700 fails here. A FAT larger than needed passes.
    const uint64_t needed = fat_sectors_needed(info);
    if (fat_size < needed)
        return FatFault{field_value_text(FAT_BOOT, fat_size_field(fat32), fat32 ? FAT_SIZE_32_OFFSET : FAT_SIZE_16_OFFSET,
                                         fat32 ? 4 : 2, fat_size) +
                            ", fewer than the " + std::to_string(needed) + " its " +
                            std::to_string(info.cluster_count) + " clusters need",
                        FatFaultKind::FatTooSmall};
    // Numbering starts at 2, so a volume of 100 clusters ends at cluster 101.
    const uint64_t last_cluster = uint64_t{info.cluster_count} + 1;
    if (fat32 && (f.root_cluster_32 < 2 || f.root_cluster_32 > last_cluster))
        return FatFault{field_value_text(FAT_BOOT, "root-cluster field BPB_RootClus", FAT32_ROOT_CLUSTER_OFFSET, 4,
                                         f.root_cluster_32) +
                        (f.root_cluster_32 < 2 ? ", not a cluster number"
                                               : ", past the volume's last cluster " + std::to_string(last_cluster))};
    return std::nullopt;
}

constexpr size_t FAT_MEDIA_OFFSET = 0x15;
using FatMark = std::array<uint8_t, 4>;

// What the FATs themselves confirm of a sector's geometry: every formatter writes the
// media descriptor of byte 21 into the first FAT's entry 0 (its next byte 0xFF), a
// FAT32 root directory's cluster is in use, and the second FAT, a copy, begins
// `fat_size` sectors after the first. Nothing when they agree or cannot be read.
std::optional<FatFault> check_fat_layout(ByteSource& source, uint64_t start, ByteView sector) {
    // Works on fields that check_fat_boot_sector has already passed, so the reserved sectors and
    // the root cluster can be used as offsets below.
    const auto f = parse_fat_boot_sector_fields(sector);
    if (!f) return std::nullopt;
    const uint64_t bytes_per_sector = f->bytes_per_sector;
    // Saturating keeps an oversized offset from wrapping round to a low one, where unrelated bytes
    // would be taken for the FAT.
    const uint64_t fat_start = sat_add(start, uint64_t{f->reserved_sectors} * bytes_per_sector);
    FatMark first{};
    if (!source.read_exact(fat_start, first)) return std::nullopt;
    const uint8_t media = sector[FAT_MEDIA_OFFSET];
    // With media byte 0xF8 the FAT must begin F8 FF. The second byte is 0xFF in FAT12, FAT16 and
    // FAT32 alike, so one test serves all three; the later bytes differ by type and are not
    // compared here.
    if (first[0] != media || first[1] != 0xFF)
        return FatFault{"the first FAT, at sector " + std::to_string(f->reserved_sectors) +
                        " where the FAT boot sector's reserved sectors (bytes 14-15) put it, does not begin with the "
                        "media descriptor 0x" + hex_upper(media, 2) + " of byte 21 (it begins " +
                        bytes_hex_text(ByteView(first.data(), first.size()), 0, first.size()) + ")"};
    const bool fat32 = f->fat_size_16 == 0;
    // A FAT32 root directory lies in clusters the FAT marks in use.
    FatMark root_entry{};
    // Entries are 4 bytes, so root cluster 2 is looked up at byte 8 of the FAT. The top four bits
    // of an entry are reserved and masked off, or a free cluster could pass as used. An entry that
    // cannot be read is no fault, and the check goes on to the second FAT.
    if (fat32 && source.read_exact(sat_add(fat_start, uint64_t{f->root_cluster_32} * 4), root_entry) &&
        (ByteView(root_entry.data(), root_entry.size()).le32_at(0) & 0x0FFFFFFF) == 0)
        return FatFault{field_value_text(FAT_BOOT, "root-cluster field BPB_RootClus", FAT32_ROOT_CLUSTER_OFFSET, 4,
                                         f->root_cluster_32) +
                        ", a cluster the first FAT marks free"};
    // A single FAT has no copy to confirm its size by.
    if (f->fat_count < 2) return std::nullopt;
    const uint64_t fat_size = fat32 ? f->fat_size_32 : f->fat_size_16;
    FatMark second{};
    // With 32 reserved sectors and a FAT size of 782, the second FAT is expected at sector 814.
    if (!source.read_exact(sat_add(fat_start, sat_mul(fat_size, bytes_per_sector)), second)) return std::nullopt;
    // Only the first four bytes are compared: this confirms where the copy begins, not that the
    // two FATs agree further in.
    if (second == first) return std::nullopt;
    return FatFault{field_value_text(FAT_BOOT, fat_size_field(fat32), fat32 ? FAT_SIZE_32_OFFSET : FAT_SIZE_16_OFFSET,
                                     fat32 ? 4 : 2, fat_size) +
                        ", but the second FAT does not begin that far after the first (sector " +
                        std::to_string(f->reserved_sectors + fat_size) + " begins " +
                        bytes_hex_text(ByteView(second.data(), second.size()), 0, second.size()) +
                        ", the first FAT " + bytes_hex_text(ByteView(first.data(), first.size()), 0, first.size()) +
                        ")",
                    FatFaultKind::FatSizeNotConfirmed};
}

// A FAT12/16 type text that names no FAT type at all says the sector was damaged
// there; the volume is read by its cluster count all the same.
std::optional<std::string> fixed_root_type_text_note(ByteView sector, const FatBootInfo& info) {
    // The three letters are enough, so a text naming FAT12 on a volume counted as FAT16 gives no
    // note.
    if (info.fat_type == FatType::Fat32 || sector.equals_at(FAT16_TYPE_TEXT_OFFSET, "FAT")) return std::nullopt;
    const std::string type(fat_type_name(info.fat_type));
    // The blanks fill a five-letter name such as FAT16 up to the field's eight bytes.
    std::string text = text_field_mismatch(FAT_BOOT, "file-system type text", FAT16_TYPE_TEXT_OFFSET, sector,
                                           type + "   ");
    text[0] = 'T';  // "the FAT boot sector's ..." opens the warning
    return text + "; that text only names the format, and the volume is read as " + type + " by its cluster count (" +
           std::to_string(info.cluster_count) + ")";
}

// A copy's own checks: the sector's, then what the FATs confirm of it.
std::optional<FatFault> check_fat_copy(ByteSource& source, uint64_t start, ByteView sector) {
    // The layout check computes disk offsets from the sector's fields, so it must run only after
    // those have passed. For a backup, start is still the volume's start: its fields are held
    // against the same FATs as the primary's.
    if (auto fault = check_fat_boot_sector(sector)) return fault;
    return check_fat_layout(source, start, sector);
}

// A FAT32 backup boot sector that passes its checks, or why none does.
struct FatBackupLook {
    std::optional<Sector> sound;
    // The place of the sound copy or, when there is none, the place the fault belongs to.
    uint64_t sector_number = FAT32_BACKUP_BOOT_SECTOR;
    std::optional<std::string> fault;  // of the first place looked at, when no copy is sound
    bool looks_like_one = false;       // that place holds a FAT32 boot sector's type text or signature
};

// Tries each sector number with each sector size and returns the first sound copy. A primary
// naming sector 12 with 512-byte sectors leads to bytes 6,144 and 49,152 past the start, then to
// FAT32_BACKUP_BOOT_SECTOR at both sizes. Without a readable primary only that default sector is
// tried.
FatBackupLook look_for_fat32_backup(ByteSource& source, uint64_t start, const std::optional<Sector>& primary) {
    std::vector<uint64_t> numbers;
    std::vector<uint64_t> sizes;
    if (primary) {
        FieldReader r(view(*primary));
        const uint64_t named = r.le16(FAT32_BACKUP_SECTOR_OFFSET);
        const uint64_t reserved = r.le16(FAT_RESERVED_SECTORS_OFFSET);
        // A backup lies in the reserved area, so a number of 0 or one past that area is passed
        // over as damaged. The default number is left out here because it is added below, and
        // would otherwise be read twice.
        if (named != 0 && named < reserved && named != FAT32_BACKUP_BOOT_SECTOR) numbers.push_back(named);
        const uint64_t size = r.le16(FAT_BYTES_PER_SECTOR_OFFSET);
        // The primary has failed a check, so its sector size is only a hint: it goes first when it
        // is a possible size, and the usual sizes follow in case it is wrong.
        if (is_sector_size(size)) sizes.push_back(size);
    }
    numbers.push_back(FAT32_BACKUP_BOOT_SECTOR);
    for (uint64_t size : {uint64_t{512}, uint64_t{4096}})
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    FatBackupLook look;
    bool first = true;
    for (uint64_t number : numbers) {
        for (uint64_t size : sizes) {
            uint64_t offset = 0;
            // A place whose offset does not fit in 64 bits is skipped and leaves no fault behind.
            if (!checked_add(start, number * size, offset)) continue;
            const auto sector = read_sector(source, offset);
            std::optional<std::string> fault;
            if (!sector) {
                fault = "it cannot be read";
            } else if (auto found = check_fat_copy(source, start, view(*sector))) {
                fault = std::move(found->text);
            } else {
                // The copy has just passed check_fat_copy, which fails when the fields cannot be
                // parsed, so the result is used without a test.
                const auto fields = parse_fat_boot_sector_fields(view(*sector));
                // Only FAT32 keeps a backup, and a copy states the sector size it lies by.
                if (fields->fat_size_16 != 0 || !has_fat32_type_text(view(*sector)))
                    fault = "it is not a FAT32 boot sector";
                else if (fields->bytes_per_sector != size)
                    fault = "its bytes per sector (" + std::to_string(fields->bytes_per_sector) +
                            ") do not place it there";
            }
            if (!fault) {
                look.sound = sector;
                look.sector_number = number;
                return look;
            }
            // Only the first place's fault is kept, the one the primary's own fields point to when
            // they are usable; later guesses do not overwrite it.
            if (first) {
                look.sector_number = number;
                look.fault = std::move(fault);
                // Decides between the two wordings of fat_backup_text: no boot sector there at
                // all, or one that fails.
                look.looks_like_one =
                    sector && (has_fat32_type_text(view(*sector)) || has_boot_signature(view(*sector)));
                first = false;
            }
        }
    }
    return look;
}

std::string fat_backup_text(const FatBackupLook& look) {
    const std::string place = "the backup boot sector (sector " + std::to_string(look.sector_number) + ")";
    if (!look.looks_like_one) return place + " holds no FAT32 boot sector";
    return place + " fails too: " + look.fault.value_or("");
}

// The FAT size that the start of the second FAT shows, where the boot sector's is too
// small for its own clusters or not where the second FAT begins: the nearest size
// after which the second FAT begins with the first one's media entry, and which
// holds every cluster it leaves.
std::optional<FatBootInfo> fat_size_by_second_fat(ByteSource& source, uint64_t start, const FatBootSector& f,
                                                  bool fat32, uint64_t fat_size) {
    // Corrects the FAT size by finding where the second FAT really begins. Without a second FAT
    // there is nothing to find.
    if (f.fat_count < 2) return std::nullopt;
    const uint64_t bytes_per_sector = f.bytes_per_sector;
    FatMark first{};
    const uint64_t fat_start = sat_add(start, uint64_t{f.reserved_sectors} * bytes_per_sector);
    // The first FAT's opening bytes are the pattern searched for, so they must look like a media
    // entry; otherwise unrelated data could match.
    if (!source.read_exact(fat_start, first) || first[0] < 0xF0 || first[1] != 0xFF) return std::nullopt;
    // Widens outward from the written size, larger before smaller: 782 leads to 783, 781, 784, 780
    // and so on, up to 256 sectors either way.
    for (uint64_t step = 1; step <= MOST_FAT_SECTORS_SEARCHED; ++step) {
        // A step that would reach 0 or below yields 0, which the test below skips, so the
        // subtraction cannot wrap.
        for (const uint64_t size : {fat_size + step, fat_size > step ? fat_size - step : 0}) {
            FatMark second{};
            if (size == 0 || !source.read_exact(sat_add(fat_start, size * bytes_per_sector), second) ||
                second != first)
                continue;
            // The geometry is worked out anew for each matching size, since a different FAT size
            // moves the data region and with it the cluster count that the FAT must hold.
            const FatBootInfo info = fat_boot_geometry(f, fat32, size);
            if (info.cluster_count != 0 && fat_sectors_needed(info) <= size) return info;
        }
    }
    return std::nullopt;
}

std::string primary_fault_text(const FatFault& fault) {
    return "The FAT boot sector (sector 0) fails its own checks: " + fault.text;
}

// Neither copy passes: the primary as it stands, or as the rest of the volume shows
// its damaged field should read.
Result<FatBootChoice> read_fat_primary_as_it_stands(ByteSource& source, uint64_t start, const Sector& primary,
                                                    const FatFault& fault, const FatBackupLook& backup) {
    // Reached only with a primary that was read but has a fault, and with no sound backup. The
    // outcome is an error when the geometry is unusable, otherwise a choice that carries a
    // warning.
    const auto fields = parse_fat_boot_sector_fields(view(primary));
    // FAT12 and FAT16 keep no backup: only a FAT32 primary's missing backup is news.
    const bool fat32_like = fields && (fields->fat_size_16 == 0 || has_fat32_type_text(view(primary)));
    const std::string backup_clause = fat32_like || backup.looks_like_one ? "; " + fat_backup_text(backup) : "";
    if (!fields) return fail(RecoveryError::unsupported_file_system(fault.text + backup_clause));
    // Unusable geometry leaves nothing to compute a layout from, so it is refused before the calls
    // to fat_boot_geometry below.
    if (auto unusable = fat_geometry_fault(*fields))
        return fail(RecoveryError::unsupported_file_system(*unusable + backup_clause));
    FatBootChoice choice;
    const std::string told = primary_fault_text(fault) + backup_clause;
    // The fault kind already stands for the FAT32 type text. The root entry count of 0 backs it
    // up, as FAT12 and FAT16 need a fixed root directory. If either condition fails, the 16-bit
    // size is used further down and the volume is not read as FAT32.
    if (fault.kind == FatFaultKind::Fat16SizeOnFat32 && fields->fat_size_32 != 0 && fields->root_entry_count == 0) {
        choice.info = fat_boot_geometry(*fields, true, fields->fat_size_32);
        choice.warning = told + "; the volume is read as FAT32 with the FAT size BPB_FATSz32 gives (" +
                         std::to_string(fields->fat_size_32) + " sectors), as its type text and its root entry count "
                         "of 0 say";
        return choice;
    }
    const bool fat32 = fields->fat_size_16 == 0;
    const uint64_t fat_size = fat32 ? fields->fat_size_32 : fields->fat_size_16;
    // Only these two faults put the FAT size itself in doubt. If the search finds no better size,
    // control falls through to the size as written.
    if (fault.kind == FatFaultKind::FatTooSmall || fault.kind == FatFaultKind::FatSizeNotConfirmed) {
        if (auto shown = fat_size_by_second_fat(source, start, *fields, fat32, fat_size)) {
            choice.info = *shown;
            choice.warning = told + "; the second FAT begins " + std::to_string(shown->fat_size) +
                             " sectors after the first, enough for the volume's " +
                             std::to_string(shown->cluster_count) + " clusters, so each FAT is read as " +
                             std::to_string(shown->fat_size) + " sectors";
            return choice;
        }
    }
    // The result keeps the very values the fault complains of, so callers must not take a choice
    // with this warning as checked.
    choice.info = fat_boot_geometry(*fields, fat32, fat_size);
    choice.warning = told + "; the volume is read by sector 0 as it stands";
    return choice;
}

// ---- exFAT

struct ExFatRegionCheck {
    // No fault means the geometry is set. The reverse does not hold: a region can have both, and
    // that is what lets the main region be read with a warning.
    std::optional<std::string> fault;
    std::optional<ExFatGeometry> geometry;
    uint64_t volume_length = 0;
};

// One boot region at `region_start`; `expected_sector_bytes`: the sector size that
// put it there (the backup's own shift must agree).
ExFatRegionCheck check_exfat_region(ByteSource& source, uint64_t region_start,
                                    std::optional<uint64_t> expected_sector_bytes) {
    ExFatRegionCheck check;
    const auto sector = read_sector(source, region_start);
    if (!sector) {
        check.fault = "its boot sector cannot be read";
        return check;
    }
    auto geometry = parse_exfat_boot_sector(view(*sector));
    // Leaves the geometry empty, which choose_exfat_boot_region turns into an error if the backup
    // fails too.
    if (!geometry) {
        check.fault = geometry.error().detail;
        return check;
    }
    // A region that fails only its checksum can still be read as it stands.
    check.geometry = *geometry;
    // Counted in sectors, not bytes; find_sound_backup_boot multiplies it by the sector size.
    check.volume_length = FieldReader(view(*sector)).le64(0x48);
    if (!has_boot_signature(view(*sector))) {
        check.fault = missing_signature_text(EXFAT_BOOT, view(*sector));
        return check;
    }
    const uint64_t sector_bytes = geometry->bytes_per_sector;
    // A copy found at byte 6,144, which is sector 12 of 512 bytes, but claiming 4,096-byte sectors
    // would belong at byte 49,152, so it is rejected. The main region lies at the start whatever
    // the size, and is passed no expectation.
    if (expected_sector_bytes && *expected_sector_bytes != sector_bytes) {
        check.fault = "its bytes-per-sector shift says " + std::to_string(sector_bytes) +
                      "-byte sectors, which do not place it there";
        return check;
    }
    // Twelve sectors, the eleven that are summed and the one that holds the sum: 6,144 bytes with
    // 512-byte sectors.
    Bytes region((EXFAT_CHECKSUM_SECTOR + 1) * sector_bytes);
    if (!source.read_exact(region_start, region)) {
        check.fault = "its sectors 0-11 cannot be read";
        return check;
    }
    const uint32_t sum = exfat_boot_checksum(ByteView(region), sector_bytes);
    const ByteView sums = ByteView(region).tail(static_cast<size_t>(EXFAT_CHECKSUM_SECTOR * sector_bytes));
    // Sector 11 repeats the same 32-bit sum over its whole length, 128 times in 512 bytes. Each
    // copy must match, so one damaged copy fails the region.
    for (size_t at = 0; at + 4 <= sums.size(); at += 4) {
        const uint32_t held = sums.le32_at(at);
        if (held != sum) {
            check.fault = "its boot checksum (sector 11) holds " + hex32(held) + ", but its sectors 0-10 sum to " +
                          hex32(sum);
            return check;
        }
    }
    return check;
}

struct ExFatBackupLook {
    std::optional<ExFatRegionCheck> sound;
    std::string fault;  // of the first place looked at, when none is sound
};

// The main region's own sector size goes first when its fields could be parsed, even if its
// checksum failed; the other sizes follow, because that field may be the damaged one.
ExFatBackupLook look_for_exfat_backup(ByteSource& source, uint64_t start, const ExFatRegionCheck& main) {
    std::vector<uint64_t> sizes;
    if (main.geometry) sizes.push_back(main.geometry->bytes_per_sector);
    for (uint64_t size : BOOT_SECTOR_SIZES)
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    ExFatBackupLook look;
    for (uint64_t size : sizes) {
        ExFatRegionCheck check = check_exfat_region(source, sat_add(start, EXFAT_BACKUP_REGION_SECTOR * size), size);
        if (!check.fault) {
            look.sound = std::move(check);
            return look;
        }
        // An empty text marks that no fault is stored yet, so the first place's reason is the one
        // reported.
        if (look.fault.empty()) look.fault = *check.fault;
    }
    return look;
}

constexpr std::string_view EXFAT_MAIN_FAILS = "The exFAT main boot region (sectors 0-11) fails its own checks: ";
constexpr std::string_view EXFAT_BACKUP = "the backup boot region (sectors 12-23)";

}  // namespace

// Rotates the sum right by one bit and adds the next byte, wrapping in 32 bits as the format
// requires. Bytes EB 76 give 0xEB, then 0x80000075 plus 0x76, which is 0x800000EB.
uint32_t exfat_boot_checksum(ByteView region, uint64_t sector_bytes) {
    // The caller passes sector 11 as well, but the sum must stop before it, since that sector
    // holds the result. A shorter region is summed to its end.
    const uint64_t length = std::min<uint64_t>(region.size(), EXFAT_CHECKSUM_SECTOR * sector_bytes);
    uint32_t sum = 0;
    for (uint64_t i = 0; i < length; ++i) {
        // These bytes of the boot sector hold the volume flags and the percentage in use, which
        // change while the volume is used without the checksum being rewritten.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[static_cast<size_t>(i)];
    }
    return sum;
}

Result<FatBootChoice> choose_fat_boot_sector(ByteSource& source, uint64_t start) {
    const auto primary = read_sector(source, start);
    std::optional<FatFault> fault;
    if (primary) {
        fault = check_fat_copy(source, start, view(*primary));
        if (!fault) {
            FatBootChoice choice{*parse_fat_boot_sector(view(*primary)), false, std::nullopt};
            // Even a sound primary can carry a warning, so a warning alone does not mean that a
            // backup was taken.
            choice.warning = fixed_root_type_text_note(view(*primary), choice.info);
            return choice;
        }
    } else {
        fault = FatFault{"it cannot be read"};
    }
    // Runs whatever FAT type the primary claims, since the damage may lie in the fields that tell
    // the type.
    const FatBackupLook backup = look_for_fat32_backup(source, start, primary);
    if (backup.sound) {
        FatBootChoice choice{*parse_fat_boot_sector(view(*backup.sound)), true, std::nullopt};
        choice.warning = primary_fault_text(*fault) + "; the volume is read by its backup boot sector (sector " +
                         std::to_string(backup.sector_number) + "), whose checks hold";
        return choice;
    }
    // With no bytes of sector 0 to fall back on, this is reported as a read error and not as an
    // unsupported file system.
    if (!primary)
        return fail(RecoveryError::io("failed to fill whole buffer: the FAT boot sector at byte 0 cannot be read, and " +
                                      fat_backup_text(backup)));
    return read_fat_primary_as_it_stands(source, start, *primary, *fault, backup);
}

Result<ExFatBootChoice> choose_exfat_boot_region(ByteSource& source, uint64_t start) {
    const ExFatRegionCheck main = check_exfat_region(source, start, std::nullopt);
    // The geometry is used without a test because a check that ends without a fault has set it.
    if (!main.fault) return ExFatBootChoice{*main.geometry, main.volume_length, false, std::nullopt};
    const ExFatBackupLook backup = look_for_exfat_backup(source, start, main);
    if (backup.sound) {
        ExFatBootChoice choice{*backup.sound->geometry, backup.sound->volume_length, true, std::nullopt};
        choice.warning = std::string(EXFAT_MAIN_FAILS) + *main.fault +
                         "; the volume is read by " + std::string(EXFAT_BACKUP) + ", whose checksum holds";
        return choice;
    }
    const std::string both = std::string(EXFAT_BACKUP) + " fails too: " + backup.fault;
    // Without parsed geometry there is nothing to read the volume by. With it, the fault lies in
    // the signature, the checksum or reading the region, and the main sector is used with a
    // warning.
    if (!main.geometry) return fail(RecoveryError::unsupported_file_system(*main.fault + "; " + both));
    ExFatBootChoice choice{*main.geometry, main.volume_length, false, std::nullopt};
    choice.warning = std::string(EXFAT_MAIN_FAILS) + *main.fault +
                     "; " + both + "; the volume is read by the main boot sector as it stands";
    return choice;
}

// Looks for backups only, and reports one even where the primary is sound. FAT32 is tried before
// exFAT; the result names the format and gives the volume's size in bytes, saturated if the
// product overflows.
std::optional<BackupBootFind> find_sound_backup_boot(ByteSource& source, uint64_t start) {
    const auto primary = read_sector(source, start);
    const FatBackupLook fat = look_for_fat32_backup(source, start, primary);
    if (fat.sound) {
        const auto info = parse_fat_boot_sector(view(*fat.sound));
        return BackupBootFind{"FAT32", sat_mul(info->total_sectors, info->bytes_per_sector)};
    }
    // The main region's fault is ignored here; the check serves only to supply its sector size as
    // the first one to try.
    const ExFatRegionCheck main = check_exfat_region(source, start, std::nullopt);
    const ExFatBackupLook exfat = look_for_exfat_backup(source, start, main);
    if (exfat.sound)
        return BackupBootFind{"exFAT", sat_mul(exfat.sound->volume_length, exfat.sound->geometry->bytes_per_sector)};
    return std::nullopt;
}

}  // namespace vtr
