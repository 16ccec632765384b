#include "disk/partition_table.h"

#include <algorithm>

#include "disk/fs_probe.h"
#include "disk/layouts/boot_sector_text.h"
#include "util/crc32.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr uint64_t LBA_LIMIT = uint64_t{1} << 55;  // beyond it LBA * 512 cannot fit in 64 bits
constexpr uint8_t GPT_PROTECTIVE_TYPE = 0xEE;
constexpr size_t MBR_FIRST_ENTRY = 446;   // four entries, then the signature
constexpr size_t MBR_ENTRY_BYTES = 16;
constexpr size_t MBR_SIGNATURE = 510;     // 0x55 0xAA

std::optional<Bytes> read_bytes(ByteSource& source, uint64_t offset, size_t length) {
    Bytes bytes(length);
    if (!source.read_exact(offset, bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::array<MbrEntry, 4>> read_table_sector(ByteSource& source, uint64_t source_size, uint64_t offset) {
    uint64_t end = 0;
    if (!checked_add(offset, TABLE_SECTOR_BYTES, end) || end > source_size) return std::nullopt;
    auto sector = read_bytes(source, offset, TABLE_SECTOR_BYTES);
    if (!sector) return std::nullopt;
    return parse_mbr_sector(*sector);
}

// One GPT entry (type GUID 0x00, 16 bytes; first LBA 0x20; last LBA 0x28): nothing
// when it is unused, cut short or its LBA range is implausible.
std::optional<PartitionEntry> parse_gpt_entry(ByteSource& source, uint64_t source_size, ByteView entry) {
    FieldReader f(entry);
    const ByteView type = f.bytes(0x00, 16);
    const uint64_t first = f.le64(0x20);
    const uint64_t last = f.le64(0x28);
    if (!f.ok()) return std::nullopt;
    const bool unused = std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; });
    if (unused) return std::nullopt;
    if (last < first || first >= LBA_LIMIT) return std::nullopt;
    const uint64_t sectors = last - first + 1;
    if (sectors == 0 || sectors >= LBA_LIMIT) return std::nullopt;
    const uint64_t offset = first * TABLE_SECTOR_BYTES;
    if (offset >= source_size) return std::nullopt;
    PartitionEntry out;
    out.offset = offset;
    out.size = std::min(sectors * TABLE_SECTOR_BYTES, source_size - offset);
    // Probed within the partition: a copy kept in a volume's last sector (NTFS) is the
    // partition's last sector, not the disk's.
    if (auto found = probe_filesystem_at(source, offset, offset + out.size)) out.fs_type = found->fs_type;
    return out;
}

// The type byte names the file system of a partition whose boot sector a failing disk
// damaged, so the family's scan can say what is wrong; an unformatted partition
// (all zeros, or no trace of a boot sector) holds no file system, whatever its type.
bool partition_shows_boot_sector(ByteSource& source, uint64_t offset) {
    std::array<uint8_t, TABLE_SECTOR_BYTES> sector{};
    return source.read_exact(offset, sector) && has_boot_sector_trace(ByteView(sector.data(), sector.size()));
}

bool is_boot_indicator(uint8_t status) { return status == 0x00 || status == 0x80; }

bool is_used(const MbrEntry& e) { return e.type != 0 && e.start_lba != 0 && e.sector_count != 0; }

// Disk tools (sfdisk, fdisk) read an entry whose boot indicator is neither 0x00 nor
// 0x80 as one that is not bootable, and so does this. But boot code of a file system
// at sector 0 also reads as entries with such bytes: a table with them is believed
// only when sector 0 names no family's boot sector and every entry in use starts
// inside the source.
bool is_believable_table(ByteSource& source, uint64_t source_size, const std::array<MbrEntry, 4>& entries) {
    if (std::all_of(entries.begin(), entries.end(), [](const MbrEntry& e) { return is_boot_indicator(e.status); }))
        return true;
    std::array<uint8_t, TABLE_SECTOR_BYTES> sector{};
    if (!source.read_exact(0, sector) || names_a_boot_sector(ByteView(sector.data(), sector.size()))) return false;
    return std::all_of(entries.begin(), entries.end(), [&](const MbrEntry& e) {
        return !is_used(e) || uint64_t{e.start_lba} < source_size / TABLE_SECTOR_BYTES;
    });
}

// What the listing says beside the partitions of a table with odd boot indicators.
std::optional<std::string> boot_indicator_note(const std::array<MbrEntry, 4>& entries) {
    std::string note;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (is_boot_indicator(entries[i].status)) continue;
        if (!note.empty()) note += "; ";
        note += "MBR partition entry " + std::to_string(i + 1) + " holds the boot indicator 0x" +
                hex_upper(entries[i].status, 2) + " (byte " + std::to_string(MBR_FIRST_ENTRY + MBR_ENTRY_BYTES * i) +
                "), neither 0x00 nor 0x80";
    }
    if (note.empty()) return std::nullopt;
    return note + ": the table is read as disk tools read it, that entry as not bootable";
}

// Logical partitions of the extended partition that starts at `extended_lba`. Each
// EBR's first entry is relative to that EBR; its link is relative to the extended
// partition. The record count bounds chains whose links loop.
void walk_extended_chain(ByteSource& source, uint64_t source_size, uint64_t extended_lba,
                         std::vector<PartitionEntry>& out) {
    const size_t first_of_chain = out.size();
    std::vector<uint64_t> visited;
    uint64_t current = extended_lba;
    for (int record = 0; record < EBR_MAX_RECORDS; ++record) {
        // A link back to a record already read would list its partition again on
        // every turn of the loop: the chain ends there, and its entries say so.
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
            for (size_t i = first_of_chain; i < out.size(); ++i) out[i].table_warning = EBR_LOOP_WARNING;
            return;
        }
        visited.push_back(current);
        auto entries = read_table_sector(source, source_size, current * TABLE_SECTOR_BYTES);
        if (!entries) return;
        const MbrEntry& logical = (*entries)[0];
        if (logical.type != 0 && logical.sector_count != 0 && !is_extended_partition_type(logical.type))
            add_mbr_partition(source, source_size, (current + logical.start_lba) * TABLE_SECTOR_BYTES,
                              uint64_t{logical.sector_count} * TABLE_SECTOR_BYTES, logical.type, out);
        const MbrEntry& link = (*entries)[1];
        if (link.start_lba == 0 || link.type == 0) return;
        current = extended_lba + link.start_lba;
    }
}

std::string crc_text(uint32_t crc) { return "0x" + hex_upper(crc, 8); }

// One copy of a GPT: its header and entry array as read, and what fails in its own
// checks (nothing when both CRCs hold).
struct GptCopy {
    uint64_t lba = 0;
    std::optional<GptHeader> header;  // usable: its array lies inside the source
    std::optional<std::string> fault;
};

GptCopy check_gpt_copy(ByteSource& source, uint64_t source_size, uint64_t header_offset) {
    GptCopy copy;
    copy.lba = header_offset / TABLE_SECTOR_BYTES;
    uint64_t header_end = 0;
    if (!checked_add(header_offset, TABLE_SECTOR_BYTES, header_end) || header_end > source_size) {
        copy.fault = "the source ends before it";
        return copy;
    }
    auto sector = read_bytes(source, header_offset, TABLE_SECTOR_BYTES);
    if (!sector) {
        copy.fault = "it cannot be read";
        return copy;
    }
    if (!ByteView(*sector).starts_with("EFI PART")) {
        copy.fault = "it has no \"EFI PART\" signature (bytes 0-7 hold " + bytes_hex_text(*sector, 0, 8) + ")";
        return copy;
    }
    copy.header = parse_gpt_header(*sector, source_size);
    if (!copy.header) {
        copy.fault = "its entry array (start LBA, entry count or entry size) lies out of range";
        return copy;
    }
    if (auto fault = gpt_header_crc_fault(*sector, *copy.header)) {
        copy.fault = std::move(fault);
        return copy;
    }
    const GptHeader& h = *copy.header;
    const size_t array_bytes = size_t{h.entry_count} * h.entry_size;
    auto array = read_bytes(source, h.entry_array_lba * TABLE_SECTOR_BYTES, array_bytes);
    if (!array) {
        copy.fault = "its entry array at LBA " + std::to_string(h.entry_array_lba) + " cannot be read";
        return copy;
    }
    const uint32_t sum = crc32(ByteView(*array));
    if (sum != h.entry_array_crc)
        copy.fault = "its entry array CRC-32 (bytes 88-91) is " + crc_text(h.entry_array_crc) + ", but the " +
                     std::to_string(h.entry_count) + " entries of " + std::to_string(h.entry_size) +
                     " bytes at LBA " + std::to_string(h.entry_array_lba) + " sum to " + crc_text(sum);
    return copy;
}

}  // namespace

std::optional<std::string> gpt_header_crc_fault(ByteView sector, const GptHeader& header) {
    constexpr uint32_t SMALLEST_HEADER = 92;
    if (header.header_size < SMALLEST_HEADER || header.header_size > TABLE_SECTOR_BYTES ||
        sector.size() < header.header_size)
        return "its header size (bytes 12-15) is " + std::to_string(header.header_size) + ", not 92 to 512";
    Bytes bytes(sector.begin(), sector.begin() + header.header_size);
    std::fill(bytes.begin() + 0x10, bytes.begin() + 0x14, 0);
    const uint32_t sum = crc32(ByteView(bytes));
    if (sum == header.header_crc) return std::nullopt;
    return "its header CRC-32 (bytes 16-19) is " + crc_text(header.header_crc) + ", but its " +
           std::to_string(header.header_size) + " header bytes sum to " + crc_text(sum);
}

std::optional<std::vector<PartitionEntry>> read_gpt_partitions(ByteSource& source, uint64_t source_size) {
    const GptCopy primary = check_gpt_copy(source, source_size, TABLE_SECTOR_BYTES);
    if (!primary.fault) return parse_gpt(source, source_size, TABLE_SECTOR_BYTES);
    if (source_size < 3 * TABLE_SECTOR_BYTES) return std::nullopt;
    const uint64_t last_sector = source_size - source_size % TABLE_SECTOR_BYTES - TABLE_SECTOR_BYTES;
    const GptCopy backup = check_gpt_copy(source, source_size, last_sector);
    // A disk that never had a GPT has neither header: nothing to say about one.
    if (!primary.header && !backup.header) return std::nullopt;
    const std::string backup_name = "the backup GPT header (LBA " + std::to_string(backup.lba) + ")";
    std::string warning;
    std::optional<std::vector<PartitionEntry>> entries;
    if (!backup.fault) {
        entries = parse_gpt(source, source_size, last_sector);
        warning = "The primary GPT header (LBA 1) fails its own checks: " + *primary.fault +
                  "; the partitions are those of " + backup_name + ", whose checks hold";
    } else {
        const std::string both = "Neither GPT header passes its own checks (the primary GPT header (LBA 1): " +
                                 *primary.fault + "; " + backup_name + ": " + *backup.fault + ")";
        if (primary.header) {
            entries = parse_gpt(source, source_size, TABLE_SECTOR_BYTES);
            warning = both + "; the partitions are read from the primary header as it stands";
        }
        if (!entries && backup.header) {
            entries = parse_gpt(source, source_size, last_sector);
            warning = both + "; the partitions are read from the backup header as it stands";
        }
    }
    if (entries)
        for (PartitionEntry& e : *entries) e.table_warning = warning;
    return entries;
}

std::optional<GptHeader> parse_gpt_header(ByteView sector, uint64_t source_size) {
    if (sector.size() < TABLE_SECTOR_BYTES || !sector.starts_with("EFI PART")) return std::nullopt;
    FieldReader f(sector);
    GptHeader h{f.le32(0x0C), f.le32(0x10), f.le64(0x48), f.le32(0x50), f.le32(0x54), f.le32(0x58)};
    if (!f.ok()) return std::nullopt;
    if (h.entry_array_lba == 0 || h.entry_array_lba >= LBA_LIMIT) return std::nullopt;
    if (h.entry_count < 1 || h.entry_count > GPT_MAX_ENTRY_COUNT) return std::nullopt;
    if (h.entry_size < 128 || h.entry_size > 4096) return std::nullopt;
    const uint64_t array_bytes = uint64_t{h.entry_count} * h.entry_size;
    if (array_bytes > GPT_MAX_ARRAY_BYTES) return std::nullopt;
    uint64_t array_end = 0;
    if (!checked_add(h.entry_array_lba * TABLE_SECTOR_BYTES, array_bytes, array_end) || array_end > source_size)
        return std::nullopt;
    return h;
}

std::optional<std::array<MbrEntry, 4>> parse_mbr_sector(ByteView sector) {
    if (sector.size() < TABLE_SECTOR_BYTES || sector.le16(MBR_SIGNATURE) != 0xAA55) return std::nullopt;
    std::array<MbrEntry, 4> entries{};
    for (size_t i = 0; i < 4; ++i) {
        FieldReader f(sector.clamp(MBR_FIRST_ENTRY + MBR_ENTRY_BYTES * i, MBR_ENTRY_BYTES));
        entries[i] = MbrEntry{f.u8(0x00), f.u8(0x04), f.le32(0x08), f.le32(0x0C)};
        if (!f.ok()) return std::nullopt;
    }
    return entries;
}

std::optional<std::string> mbr_type_name(uint8_t type) {
    switch (type) {
        case 0x01: return "FAT12";
        case 0x04: case 0x06: case 0x0E: return "FAT16";
        case 0x07: return "NTFS";
        case 0x0B: case 0x0C: return "FAT32";
        default: return std::nullopt;
    }
}

bool is_extended_partition_type(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::optional<std::vector<PartitionEntry>> parse_gpt(ByteSource& source, uint64_t source_size,
                                                     uint64_t header_offset) {
    uint64_t header_end = 0;
    if (!checked_add(header_offset, TABLE_SECTOR_BYTES, header_end) || header_end > source_size) return std::nullopt;
    auto sector = read_bytes(source, header_offset, TABLE_SECTOR_BYTES);
    if (!sector) return std::nullopt;
    auto header = parse_gpt_header(*sector, source_size);
    if (!header) return std::nullopt;
    const size_t array_bytes = size_t{header->entry_count} * header->entry_size;
    auto array = read_bytes(source, header->entry_array_lba * TABLE_SECTOR_BYTES, array_bytes);
    if (!array) return std::nullopt;

    std::vector<PartitionEntry> out;
    const ByteView entries(*array);
    for (uint32_t i = 0; i < header->entry_count; ++i) {
        ByteView entry = *entries.slice(size_t{i} * header->entry_size, header->entry_size);
        if (auto parsed = parse_gpt_entry(source, source_size, entry)) out.push_back(std::move(*parsed));
    }
    return out;
}

void add_mbr_partition(ByteSource& source, uint64_t source_size, uint64_t offset, uint64_t length,
                       uint8_t type, std::vector<PartitionEntry>& out) {
    if (offset == 0 || offset >= source_size || length == 0) return;
    PartitionEntry entry;
    entry.offset = offset;
    entry.size = std::min(length, source_size - offset);
    if (auto found = probe_filesystem_at(source, offset, offset + entry.size))
        entry.fs_type = found->fs_type;
    else if (partition_shows_boot_sector(source, offset))
        entry.fs_type = mbr_type_name(type);
    out.push_back(std::move(entry));
}

std::vector<PartitionEntry> read_mbr_partitions(ByteSource& source, uint64_t source_size) {
    std::vector<PartitionEntry> out;
    auto entries = read_table_sector(source, source_size, 0);
    if (!entries || !is_believable_table(source, source_size, *entries)) return out;
    for (const MbrEntry& e : *entries) {
        if (!is_used(e) || e.type == GPT_PROTECTIVE_TYPE) continue;
        if (is_extended_partition_type(e.type))
            walk_extended_chain(source, source_size, e.start_lba, out);
        else
            add_mbr_partition(source, source_size, uint64_t{e.start_lba} * TABLE_SECTOR_BYTES,
                              uint64_t{e.sector_count} * TABLE_SECTOR_BYTES, e.type, out);
    }
    if (const auto note = boot_indicator_note(*entries))
        for (PartitionEntry& e : out) e.table_warning = e.table_warning ? *e.table_warning + "; " + *note : *note;
    return out;
}

std::vector<PartitionEntry> read_partition_tables(ByteSource& source, uint64_t source_size) {
    if (auto whole = probe_filesystem_at(source, 0, source_size)) {
        const uint64_t size = std::min(whole->size.value_or(source_size), source_size);
        return {PartitionEntry{whole->fs_type, 0, size}};
    }
    // A disk re-partitioned as MBR can keep its old backup GPT header: believe a GPT
    // only behind a protective entry, or when sector 0 holds no usable MBR at all.
    auto mbr = read_table_sector(source, source_size, 0);
    const bool mbr_in_use =
        mbr && is_believable_table(source, source_size, *mbr) && std::any_of(mbr->begin(), mbr->end(), is_used);
    const bool protective = mbr && std::any_of(mbr->begin(), mbr->end(), [](const MbrEntry& e) {
                                return e.type == GPT_PROTECTIVE_TYPE;
                            });
    if (!mbr_in_use || protective) {
        if (auto gpt = read_gpt_partitions(source, source_size)) return std::move(*gpt);
    }
    return read_mbr_partitions(source, source_size);
}

}  // namespace vtr
