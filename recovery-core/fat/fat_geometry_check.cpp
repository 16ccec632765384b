#include "fat/fat_geometry_check.h"

#include <algorithm>
#include <array>
#include <bit>

#include "disk/layouts/boot_sector_text.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_table.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr std::string_view BOOT = "FAT boot sector";
constexpr size_t ROOT_ENTRY_COUNT_OFFSET = 0x11;
constexpr size_t MEDIA_OFFSET = 0x15;
// Real volumes keep one or two FATs; where the root directory begins is looked for
// after at most this many.
constexpr uint64_t MOST_FAT_COPIES = 4;
// The largest fixed root region (65,535 entries of 32 bytes).
constexpr uint64_t MOST_ROOT_BYTES = 65535 * FAT_DIR_ENTRY_BYTES;
constexpr uint64_t MOST_CLUSTER_BYTES = 256 * 1024;
constexpr uint64_t LARGEST_SECTORS_PER_CLUSTER = 128;
// A FAT12/16 FAT never holds more than this (65,537 16-bit entries).
constexpr uint64_t MOST_FAT_BYTES = 65537 * 2;
constexpr uint64_t READ_CHUNK = 64 * 1024;
// The live files whose chains are weighed: a few say as much as thousands.
constexpr size_t MOST_EVIDENCE_FILES = 64;

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// What the first sector of a place the root directory may begin at holds.
enum class RootLook { Entries, Zeros, Other };

bool is_long_name_piece(const FatDirEntry& entry, ByteView slot) {
    return entry.is_long_name() && slot.le16_at(0x1A) == 0;
}

RootLook look_at_root(ByteSource& source, uint64_t offset, uint64_t bytes_per_sector) {
    Bytes sector(bytes_per_sector);
    if (!source.read_exact(offset, sector)) return RootLook::Other;
    if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) return RootLook::Zeros;
    size_t entries = 0;
    for (size_t at = 0; at + FAT_DIR_ENTRY_BYTES <= sector.size(); at += FAT_DIR_ENTRY_BYTES) {
        const ByteView slot = *ByteView(sector).slice(at, FAT_DIR_ENTRY_BYTES);
        if (slot[0] == 0x00) break;
        const auto entry = parse_fat_dir_entry(slot);
        if (!entry || !(is_long_name_piece(*entry, slot) || (!entry->is_long_name() && entry->is_well_formed())))
            return RootLook::Other;
        ++entries;
    }
    return entries != 0 ? RootLook::Entries : RootLook::Other;
}

struct SeenEntry {
    std::string name;
    uint32_t start = 0;
    uint32_t size = 0;
    bool directory = false;
    bool deleted = false;
};

struct SeenDirectory {
    std::vector<SeenEntry> entries;  // short entries but labels and "." / ".."
    uint64_t used_bytes = 0;         // up to the end mark or the first slot no driver writes
};

// A directory's entries from `offset` on, read at most `most_bytes` far.
SeenDirectory read_entries(ByteSource& source, uint64_t offset, uint64_t most_bytes) {
    SeenDirectory dir;
    Bytes chunk;
    for (uint64_t done = 0; done < most_bytes; done += chunk.size()) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(4096, most_bytes - done)));
        if (!source.read_exact(sat_add(offset, done), chunk)) return dir;
        for (size_t at = 0; at + FAT_DIR_ENTRY_BYTES <= chunk.size(); at += FAT_DIR_ENTRY_BYTES) {
            const ByteView slot = *ByteView(chunk).slice(at, FAT_DIR_ENTRY_BYTES);
            const auto entry = parse_fat_dir_entry(slot);
            if (slot[0] == 0x00 || !entry) return dir;
            if (!is_long_name_piece(*entry, slot) && !entry->is_dot_entry() &&
                (entry->is_long_name() || !entry->is_well_formed()))
                return dir;
            dir.used_bytes = done + at + FAT_DIR_ENTRY_BYTES;
            if (entry->is_long_name() || entry->is_dot_entry() || entry->is_volume_label()) continue;
            dir.entries.push_back({short_name_display(entry->short_name, entry->case_flags), entry->start_cluster(),
                                   entry->size, entry->is_directory(), entry->is_deleted()});
        }
    }
    return dir;
}

// A folder's first cluster begins with its own "." entry, then "..".
bool holds_own_dot_entry(ByteView bytes, uint32_t cluster) {
    const auto dot = bytes.slice(0, FAT_DIR_ENTRY_BYTES);
    const auto dotdot = bytes.slice(FAT_DIR_ENTRY_BYTES, FAT_DIR_ENTRY_BYTES);
    if (!dot || !dotdot) return false;
    const auto first = parse_fat_dir_entry(*dot);
    const auto second = parse_fat_dir_entry(*dotdot);
    return first && second && first->is_directory() && second->is_directory() && first->is_dot_entry() &&
           first->short_name[1] == ' ' && first->start_cluster() == cluster && second->is_dot_entry() &&
           second->short_name[1] == '.';
}

// The first sector from `first` up to (not including) `end` that begins with the
// folder's own "." entry.
std::optional<uint64_t> find_dot_sector(ByteSource& source, uint64_t first, uint64_t end, uint64_t bytes_per_sector,
                                        uint32_t cluster) {
    Bytes chunk;
    const uint64_t per_chunk = READ_CHUNK / bytes_per_sector;
    for (uint64_t sector = first; sector < end; sector += per_chunk) {
        chunk.resize(static_cast<size_t>(std::min(per_chunk, end - sector) * bytes_per_sector));
        if (!source.read_exact(sector * bytes_per_sector, chunk)) return std::nullopt;
        for (size_t at = 0; at < chunk.size(); at += bytes_per_sector)
            if (holds_own_dot_entry(ByteView(chunk).tail(at), cluster)) return sector + at / bytes_per_sector;
    }
    return std::nullopt;
}

// Clusters in the chain from `first`, followed no further than `most` clusters;
// nothing when it runs into a free or reserved entry, out of the volume, round a
// loop or past `most`.
std::optional<uint64_t> chain_length(ByteView fat, FatType type, uint32_t first, uint64_t cluster_count,
                                     uint64_t most) {
    const uint64_t last = cluster_count + 1;
    uint32_t cluster = first;
    for (uint64_t length = 1; length <= std::min(cluster_count, most); ++length) {
        if (cluster < 2 || cluster > last) return std::nullopt;
        const auto next = read_fat_entry(fat, type, cluster);
        if (!next || *next < 2) return std::nullopt;
        if (fat_value_ends_chain(type, *next)) return length;
        cluster = *next;
    }
    return std::nullopt;
}

bool is_cluster_size(uint64_t sectors, uint64_t bytes_per_sector) {
    return sectors != 0 && std::has_single_bit(sectors) && sectors * bytes_per_sector <= MOST_CLUSTER_BYTES;
}

// The cluster sizes (in sectors) every live file's chain length bears out: a file
// of n clusters holds more than n - 1 of them and at most n. The chains are read at
// either entry width and as far as the FAT reaches, not by the cluster count the
// total sectors give: that count may be the damaged field.
struct AllowedSize {
    uint64_t sectors = 0;
    const SeenEntry* longest = nullptr;  // the file whose chain says most
    uint64_t longest_length = 0;
};

std::vector<AllowedSize> cluster_sizes_chains_allow(ByteView fat, uint64_t bytes_per_sector,
                                                    const std::vector<const SeenEntry*>& files) {
    std::vector<AllowedSize> allowed;
    if (files.empty()) return allowed;
    constexpr std::array<std::pair<FatType, uint64_t>, 2> WIDTHS{{{FatType::Fat12, 0xFF4}, {FatType::Fat16, 0xFFF4}}};
    for (uint64_t sectors = 1; sectors <= LARGEST_SECTORS_PER_CLUSTER; sectors *= 2) {
        if (!is_cluster_size(sectors, bytes_per_sector)) break;
        const uint64_t cluster_bytes = sectors * bytes_per_sector;
        for (const auto& [type, most_clusters] : WIDTHS) {
            const uint64_t entries = type == FatType::Fat12 ? fat.size() * 2 / 3 : fat.size() / 2;
            const uint64_t clusters = std::min<uint64_t>(entries > 2 ? entries - 2 : 0, most_clusters);
            AllowedSize size{sectors, nullptr, 0};
            bool fits = clusters != 0;
            for (const SeenEntry* file : files) {
                if (!fits) break;
                // A chain longer than the size needs is not this size's: it is not followed further.
                const auto length =
                    chain_length(fat, type, file->start, clusters, uint64_t{file->size} / cluster_bytes + 1);
                fits = length && (*length - 1) * cluster_bytes < file->size && file->size <= *length * cluster_bytes;
                if (fits && *length > size.longest_length) {
                    size.longest = file;
                    size.longest_length = *length;
                }
            }
            if (fits) {
                allowed.push_back(size);
                break;
            }
        }
    }
    return allowed;
}

}  // namespace

FixedRootGeometry check_fixed_root_geometry(ByteSource& source) {
    FixedRootGeometry out;
    std::array<uint8_t, FAT_BOOT_SECTOR_BYTES> boot{};
    if (!source.read_exact(0, boot)) return out;
    const ByteView sector(boot.data(), boot.size());
    const auto read = parse_fat_boot_sector_fields(sector);
    if (!read || read->fat_size_16 == 0 || sector.equals_at(FAT32_TYPE_TEXT_OFFSET, "FAT32   ")) return out;
    const FatBootSector& f = *read;
    const uint64_t bps = f.bytes_per_sector;
    const uint64_t reserved = f.reserved_sectors;
    const uint64_t fat_size = f.fat_size_16;
    const uint64_t total = f.total_sectors_16 != 0 ? f.total_sectors_16 : f.total_sectors_32;
    if (!is_sector_size(bps) || reserved == 0 || total == 0) return out;

    // The first FAT must lie where the sector says, beginning with its media descriptor:
    // otherwise the boot sector's own checks speak.
    std::array<uint8_t, 4> head{};
    if (!source.read_exact(reserved * bps, head) || head[0] != boot[MEDIA_OFFSET] || head[1] != 0xFF) return out;
    const auto copy_begins_like_first = [&](uint64_t copy) {
        std::array<uint8_t, 4> other{};
        return source.read_exact(sat_mul(sat_add(reserved, sat_mul(copy, fat_size)), bps), other) && other == head;
    };
    // A second FAT that is not one FAT size on puts the FAT size in question, which
    // the choice of boot copy weighs.
    if (f.fat_count >= 2 && !copy_begins_like_first(1)) return out;
    const auto root_sector = [&](uint64_t fats) { return sat_add(reserved, sat_mul(fats, fat_size)); };

    FatBootSector confirmed = f;
    // The root directory's entries begin right after the last FAT.
    const RootLook stated_look =
        f.fat_count == 0 ? RootLook::Other : look_at_root(source, sat_mul(root_sector(f.fat_count), bps), bps);
    if (stated_look != RootLook::Entries) {
        for (uint64_t fats = 1; fats <= MOST_FAT_COPIES; ++fats) {
            if (fats == f.fat_count) continue;
            bool copies = true;
            for (uint64_t copy = 1; copy < fats && copies; ++copy) copies = copy_begins_like_first(copy);
            if (!copies || look_at_root(source, root_sector(fats) * bps, bps) != RootLook::Entries) continue;
            Bytes stated(8);
            const bool shown = f.fat_count != 0 && source.read_exact(sat_mul(root_sector(f.fat_count), bps), stated);
            out.warnings.push_back(
                capitalised(field_value_text(BOOT, "number of FATs", FAT_COUNT_OFFSET, 1, f.fat_count)) +
                ", but the root directory's entries begin after " + std::to_string(fats) + " FATs of " +
                std::to_string(fat_size) + " sectors, at sector " + std::to_string(root_sector(fats)) +
                (shown ? " (sector " + std::to_string(root_sector(f.fat_count)) + ", where " +
                             std::to_string(f.fat_count) + " FAT" + (f.fat_count == 1 ? "" : "s") +
                             " would end, begins " +
                             bytes_hex_text(ByteView(stated), 0, stated.size()) + ")"
                       : "") +
                "; the volume is read with " + std::to_string(fats) + " FATs");
            confirmed.fat_count = static_cast<uint8_t>(fats);
            break;
        }
    }
    if (confirmed.fat_count == 0) return {};
    const uint64_t root_start = root_sector(confirmed.fat_count);
    const SeenDirectory root = read_entries(source, sat_mul(root_start, bps), MOST_ROOT_BYTES);
    const uint64_t root_used_sectors = (root.used_bytes + bps - 1) / bps;

    // A live folder's first cluster shows where the data region begins.
    const SeenEntry* folder = nullptr;
    for (const SeenEntry& e : root.entries)
        if (e.directory && !e.deleted && e.start >= 2 && (!folder || e.start < folder->start)) folder = &e;
    const uint64_t stated_root_sectors = (uint64_t{f.root_entry_count} * FAT_DIR_ENTRY_BYTES + bps - 1) / bps;
    const uint64_t stated_data = root_start + stated_root_sectors;
    const uint64_t stated_spc = f.sectors_per_cluster;
    std::optional<uint64_t> dot_sector;
    SeenDirectory inside;
    if (folder) {
        const uint64_t before = uint64_t{folder->start} - 2;
        Bytes bytes(bps);
        const uint64_t where = sat_add(stated_data, sat_mul(before, stated_spc));
        if (is_cluster_size(stated_spc, bps) && source.read_exact(sat_mul(where, bps), bytes) &&
            holds_own_dot_entry(ByteView(bytes), folder->start)) {
            dot_sector = where;
        } else {
            const uint64_t first = root_start + std::max<uint64_t>(root_used_sectors, 1);
            const uint64_t end = std::min(total, sat_add(sat_add(root_start, MOST_ROOT_BYTES / bps),
                                                         sat_mul(before, LARGEST_SECTORS_PER_CLUSTER) + 1));
            dot_sector = find_dot_sector(source, first, end, bps, folder->start);
        }
        if (dot_sector) inside = read_entries(source, sat_mul(*dot_sector, bps), bps);
    }

    // The cluster size every live file's chain bears out.
    std::vector<const SeenEntry*> files;
    for (const SeenDirectory* dir : std::array<const SeenDirectory*, 2>{&root, &inside})
        for (const SeenEntry& e : dir->entries)
            if (!e.directory && !e.deleted && e.start >= 2 && e.size != 0 && files.size() < MOST_EVIDENCE_FILES)
                files.push_back(&e);
    Bytes fat(static_cast<size_t>(std::min(sat_mul(fat_size, bps), MOST_FAT_BYTES)));
    std::vector<AllowedSize> allowed;
    if (source.read_exact(reserved * bps, fat)) allowed = cluster_sizes_chains_allow(ByteView(fat), bps, files);
    const bool stated_allowed = std::any_of(allowed.begin(), allowed.end(),
                                            [&](const AllowedSize& a) { return a.sectors == stated_spc; });
    const std::string spc_field =
        capitalised(field_value_text(BOOT, "sectors per cluster", FAT_SECTORS_PER_CLUSTER_OFFSET, 1, stated_spc));
    const auto example = [](const AllowedSize& a) {
        return a.longest ? " (" + a.longest->name + ": " + std::to_string(a.longest->size) + " bytes in a chain of " +
                               std::to_string(a.longest_length) + " cluster" + (a.longest_length == 1 ? "" : "s") +
                               ")"
                         : std::string();
    };
    // One size alone, borne out by a chain of more than one cluster (a one-cluster
    // file only says the clusters are at least its size), is confirmed.
    if (!allowed.empty() && !stated_allowed) {
        const AllowedSize& only = allowed.front();
        if (allowed.size() == 1 && only.longest_length >= 2) {
            confirmed.sectors_per_cluster = static_cast<uint8_t>(only.sectors);
            out.warnings.push_back(spc_field + ", but the FAT chains of the volume's live files confirm " +
                                   std::to_string(only.sectors) + example(only) + "; the volume is read with " +
                                   std::to_string(only.sectors) + " sectors per cluster");
        } else if (is_cluster_size(stated_spc, bps)) {
            out.warnings.push_back(spc_field + ", which the FAT chains of the volume's live files do not bear out" +
                                   example(only) + ", and they confirm no one other value; the volume is read as "
                                   "written, and its files' bytes may be wrong");
        }
    }
    if (!is_cluster_size(confirmed.sectors_per_cluster, bps)) return {};

    // The data region where the folder's "." entry puts it, and with it the root
    // region's length.
    const uint64_t spc = confirmed.sectors_per_cluster;
    if (folder && dot_sector) {
        const uint64_t before = sat_mul(uint64_t{folder->start} - 2, spc);
        const uint64_t data = *dot_sector >= before ? *dot_sector - before : 0;
        const uint64_t root_sectors = data >= root_start ? data - root_start : 0;
        const uint64_t entries = root_sectors * bps / FAT_DIR_ENTRY_BYTES;
        if (data != stated_data && data >= root_start + root_used_sectors && entries <= 0xFFFF) {
            confirmed.root_entry_count = static_cast<uint16_t>(entries);
            out.warnings.push_back(
                capitalised(field_value_text(BOOT, "root entry count", ROOT_ENTRY_COUNT_OFFSET, 2, f.root_entry_count)) +
                " (" + std::to_string(stated_root_sectors) + " sectors of root directory), but the folder " +
                folder->name + "'s first cluster " + std::to_string(folder->start) + " begins with its own \".\" "
                "entry at sector " + std::to_string(*dot_sector) + ", which puts the data region at sector " +
                std::to_string(data) + "; the root directory is read as " + std::to_string(root_sectors) +
                " sectors (" + std::to_string(entries) + " entries)");
        }
    } else if (folder) {
        out.warnings.push_back("The folder " + folder->name + "'s first cluster " + std::to_string(folder->start) +
                               " holds no \".\" entry where the FAT boot sector's geometry puts it (sector " +
                               std::to_string(sat_add(stated_data, sat_mul(uint64_t{folder->start} - 2, spc))) +
                               ") nor anywhere the root directory could end: the data region at sector " +
                               std::to_string(stated_data) + " is not confirmed, and the files' bytes may be wrong");
    }

    if (confirmed.fat_count == f.fat_count && confirmed.sectors_per_cluster == f.sectors_per_cluster &&
        confirmed.root_entry_count == f.root_entry_count)
        return out;
    const FatBootInfo info = fat_boot_geometry(confirmed, false, fat_size);
    // The values confirmed must still make a volume the FAT size holds.
    if (info.cluster_count == 0 || fat_bytes_for_entries(info.fat_type, uint64_t{info.cluster_count} + 2) >
                                       sat_mul(fat_size, bps))
        return {};
    out.info = info;
    return out;
}

}  // namespace vtr
