#include "disk/layouts/ext_superblock_backup.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr uint32_t EXT_INCOMPAT_RECOVER = 0x4;  // set on the primary alone while the journal needs replay
constexpr size_t EXT_INODE_FIELDS_BYTES = 28;   // an inode's fields through i_links_count

uint64_t field_or(ByteView bytes, const ExtSuperblockField& field, uint64_t otherwise) {
    return ext_superblock_field(bytes, field).value_or(otherwise);
}

// Group 1 keeps a copy of the superblock at the start of its first block on every
// layout (sparse_super keeps groups 0 and 1 among those that have one); mkfs and
// every resize write it. Where group 1 starts follows from the block size, the first
// data block and the blocks per group, any of which may be the primary's damaged
// field: the places are those the primary's own values give, then every block size
// with the first data block its format gives, the group size the primary's block and
// inode counts make, and the standard group of 8 x block size (the only one left
// when the primary cannot be read). Nearest first; each a byte offset, from the
// volume's start, that the source holds.
std::vector<uint64_t> backup_superblock_places(const ByteView* primary, std::optional<uint64_t> source_bytes) {
    const ByteView none;
    const ByteView& p = primary ? *primary : none;
    const uint64_t log = field_or(p, ext_sb::LOG_BLOCK_SIZE, U64_MAX);
    const uint64_t first = field_or(p, ext_sb::FIRST_DATA_BLOCK, U64_MAX);
    const uint64_t per_group = field_or(p, ext_sb::BLOCKS_PER_GROUP, 0);
    const uint64_t inodes = field_or(p, ext_sb::INODES_COUNT, 0);
    const uint64_t inodes_per_group = field_or(p, ext_sb::INODES_PER_GROUP, 0);
    const uint64_t blocks = field_or(p, ext_sb::BLOCKS_COUNT_LO, 0);
    std::vector<uint64_t> places;
    const auto add = [&](uint64_t block_size, uint64_t first_block, uint64_t group_blocks) {
        if (group_blocks == 0 || group_blocks > block_size * 8) return;
        const uint64_t at = (first_block + group_blocks) * block_size;  // at most 2^19 x 2^16: no overflow
        if (source_bytes && (*source_bytes < EXT_SUPERBLOCK_BYTES || at > *source_bytes - EXT_SUPERBLOCK_BYTES)) return;
        if (std::find(places.begin(), places.end(), at) == places.end()) places.push_back(at);
    };
    // The group size the counts make: the data blocks spread over the inode count's
    // groups, the last group perhaps short, in whole bytes of a bitmap.
    std::vector<uint64_t> counted;
    if (inodes_per_group != 0 && inodes % inodes_per_group == 0 && inodes / inodes_per_group >= 2) {
        const uint64_t groups = inodes / inodes_per_group;
        const uint64_t data = sat_sub(blocks, std::min<uint64_t>(first, 1));
        const uint64_t share = data / groups + (data % groups != 0);
        counted = {(share + 7) / 8 * 8, std::bit_ceil(std::max<uint64_t>(share, 1))};
    }
    std::vector<uint64_t> logs;
    if (log <= 6) logs.push_back(log);
    for (uint64_t l = 0; l <= 6; ++l)
        if (l != log) logs.push_back(l);
    for (const uint64_t l : logs) {
        const uint64_t block_size = uint64_t{1024} << l;
        const uint64_t format_first = block_size == 1024 ? 1 : 0;
        for (const uint64_t first_block : {first <= 1 ? first : format_first, format_first}) {
            add(block_size, first_block, per_group);
            for (const uint64_t c : counted) add(block_size, first_block, c);
            add(block_size, first_block, block_size * 8);
        }
    }
    return places;
}

bool all_zero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// A backup of group 1 and what its own checks find wrong: nothing, or only a check
// that a harmless field's change fails too (its checksum, a free count), never its
// features (ext_superblock_feature_fault).
struct ExtBackup {
    ExtSuperblock sb;
    std::optional<std::string> soft_fault;
};

// The superblock at `at` when it is a backup of group 1 in format with no count taken
// back and failing none of the primary's checks but a soft one, standing where its
// own geometry puts group 1, numbered group 1 where its revision keeps the number,
// and of the primary's volume: the same UUID or the same incompatible features, so a
// damaged one of the two still leaves the other to tell (a primary wiped to zeros
// tells nothing, and a backup standing where its own geometry puts group 1 is taken
// for its volume's).
std::optional<ExtBackup> read_backup_superblock(ByteSource& source, uint64_t start, const ByteView* primary, uint64_t at,
                                                std::optional<uint64_t> source_bytes, Bytes& bytes) {
    bytes.assign(EXT_SUPERBLOCK_BYTES, 0);
    if (!source.read_exact(sat_add(start, at), bytes)) return std::nullopt;
    const ByteView backup_bytes(bytes);
    const auto backup = parse_ext_superblock(backup_bytes, source_bytes);
    if (!backup || backup->stated_blocks_count != backup->blocks_count || ext_superblock_feature_fault(*backup))
        return std::nullopt;
    const ExtBackup found{*backup, ext_superblock_fault(backup_bytes, *backup)};
    if (sat_mul(backup->group_first_block(1), backup->block_size) != at) return std::nullopt;
    if (field_or(backup_bytes, ext_sb::REVISION, 0) >= 1 && field_or(backup_bytes, ext_sb::BLOCK_GROUP_NR, 0) != 1)
        return std::nullopt;
    if (!primary || all_zero(*primary)) return found;
    const bool same_incompat = (field_or(*primary, ext_sb::FEATURE_INCOMPAT, 0) & ~EXT_INCOMPAT_RECOVER) ==
                               (backup->feature_incompat & ~EXT_INCOMPAT_RECOVER);
    const ByteView uuid = backup_bytes.slice(ext_sb::UUID_AT, ext_sb::UUID_BYTES).value_or(ByteView());
    const ByteView primary_uuid = primary->slice(ext_sb::UUID_AT, ext_sb::UUID_BYTES).value_or(ByteView());
    const bool same_uuid = uuid.size() == ext_sb::UUID_BYTES && primary_uuid.size() == ext_sb::UUID_BYTES &&
                           std::equal(uuid.begin(), uuid.end(), primary_uuid.begin());
    if (!same_uuid && !same_incompat) return std::nullopt;
    return found;
}

// ", which holds s_blocks_per_group 256 (this one 8)": the geometry fields (and the
// incompatible features) the backup holds otherwise, so the warning names the damaged
// one. Empty when they agree. The fields of features the volume does not have (the first meta block group without
// META_BG, the descriptor size and the block count's high half without 64-bit block
// numbers) are read by nothing and not compared.
std::string differing_fields(ByteView primary, ByteView backup) {
    const uint64_t incompat = field_or(backup, ext_sb::FEATURE_INCOMPAT, 0);
    std::string text;
    for (const ExtSuperblockField& f : EXT_GEOMETRY_FIELDS) {
        if ((f.at == ext_sb::FIRST_META_BG.at && (incompat & EXT_INCOMPAT_META_BG) == 0) ||
            ((f.at == ext_sb::DESC_SIZE.at || f.at == ext_sb::BLOCKS_COUNT_HI.at) && (incompat & EXT_INCOMPAT_64BIT) == 0))
            continue;
        const uint64_t mine = field_or(primary, f, 0);
        const uint64_t theirs = field_or(backup, f, 0);
        if (mine == theirs) continue;
        text += text.empty() ? ", which holds " : " and ";
        text += std::string(f.name) + " " + std::to_string(theirs) + " (this one " + std::to_string(mine) + ")";
    }
    // The incompatible features place the descriptors and say how inodes map their
    // blocks; the replay bit is the primary's alone.
    const uint64_t mine = field_or(primary, ext_sb::FEATURE_INCOMPAT, 0) & ~uint64_t{EXT_INCOMPAT_RECOVER};
    if (mine != (incompat & ~uint64_t{EXT_INCOMPAT_RECOVER})) {
        text += text.empty() ? ", which holds " : " and ";
        text += std::string(ext_sb::FEATURE_INCOMPAT.name) + " 0x" + hex_upper(incompat, 8) + " (this one 0x" +
                hex_upper(field_or(primary, ext_sb::FEATURE_INCOMPAT, 0), 8) + ")";
    }
    return text;
}

// Why the volume's metadata is not where `sb` puts it: one of the first groups'
// descriptors cannot be read or puts a bitmap or inode table outside the volume, or
// the root directory's inode (inode 2) holds no directory in use. Nothing when all is
// there. A few small reads.
std::optional<std::string> layout_fault(ByteSource& source, uint64_t start, const ExtSuperblock& sb) {
    constexpr uint64_t GROUPS_CHECKED = 16;
    Bytes bytes(sb.desc_size);
    std::optional<ExtGroupDescriptor> first;
    for (uint64_t g = 0; g < std::min(sb.group_count, GROUPS_CHECKED); ++g) {
        const uint64_t at = sb.descriptor_offset(g);
        const std::string named = "group " + std::to_string(g) + "'s descriptor (byte " + std::to_string(at) + ")";
        if (!source.read_exact(sat_add(start, at), bytes)) return named + " cannot be read";
        const auto d = parse_ext_group_descriptor(ByteView(bytes), sb);
        if (!d) return named + " cannot be read";
        for (const auto& [what, block] : {std::pair{"block bitmap", d->block_bitmap},
                                          std::pair{"inode bitmap", d->inode_bitmap},
                                          std::pair{"inode table", d->inode_table}})
            if (block == 0 || block >= sb.blocks_count)
                return named + " puts its " + what + " at block " + std::to_string(block) + ", outside the volume";
        if (g == 0) first = d;
    }
    if (!first) return "the volume has no group";
    constexpr uint64_t ROOT_INODE = 2;
    const uint64_t slot = sat_add(sat_mul(first->inode_table, sb.block_size), (ROOT_INODE - 1) * sb.inode_size);
    bytes.assign(EXT_INODE_FIELDS_BYTES, 0);
    if (!source.read_exact(sat_add(start, slot), bytes))
        return "the root directory's inode (inode 2, byte " + std::to_string(slot) + ") cannot be read";
    FieldReader r{ByteView(bytes)};
    const uint16_t mode = r.le16(0);
    const uint16_t links = r.le16(26);
    if ((mode & 0xF000) != 0x4000 || links == 0)
        return "the root directory's inode (inode 2, byte " + std::to_string(slot) + ") holds no directory there " +
               "(i_mode 0x" + hex_upper(mode, 4) + ", i_links_count " + std::to_string(links) + ")";
    return std::nullopt;
}

uint64_t volume_bytes(const ExtSuperblock& sb) { return sat_mul(sb.blocks_count, sb.block_size); }

bool fits(const ExtSuperblock& sb, std::optional<uint64_t> source_bytes) {
    return !source_bytes || volume_bytes(sb) <= *source_bytes;
}

}  // namespace

Result<ExtSuperblockChoice> choose_ext_superblock(ByteSource& source, uint64_t start,
                                                  std::optional<uint64_t> source_bytes,
                                                  const Result<ByteView>& primary) {
    const ByteView* mine_bytes = primary ? &*primary : nullptr;
    const bool has_magic = mine_bytes && parse_ext_superblock_features(*mine_bytes);
    std::optional<ExtSuperblock> mine;
    std::optional<RecoveryError> no_magic;
    std::string fault;
    // A kind the scan does not read: its backups are of that kind too, unless the
    // primary's feature word is what was damaged.
    const std::optional<std::string> kind = has_magic ? ext_unread_kind(*mine_bytes) : std::nullopt;
    if (mine_bytes) {
        auto parsed = parse_ext_superblock(*mine_bytes, source_bytes);
        if (parsed) {
            mine = *parsed;
            // Its own checks beyond its format: a primary failing them is read only
            // where no sound backup stands in.
            if (auto own = ext_superblock_fault(*mine_bytes, *mine)) fault = std::move(*own);
        } else if (has_magic) {
            fault = parsed.error().detail;
        } else {
            // No magic: a wiped or damaged primary, or no ext volume at all; only a
            // sound backup where group 1 starts says which.
            no_magic = std::move(parsed).error();
            const uint64_t magic = field_or(*mine_bytes, ext_sb::MAGIC, 0);
            fault = all_zero(*mine_bytes) ? "The ext superblock at byte " + std::to_string(EXT_SUPERBLOCK_START) +
                                                " holds only zeros"
                                          : "The ext superblock's magic (s_magic) is 0x" + hex_upper(magic, 4) +
                                                ", not 0xEF53";
        }
    } else {
        fault = "The ext superblock at byte " + std::to_string(EXT_SUPERBLOCK_START) + " cannot be read (" +
                fmt_recovery_error(primary.error()) + ")";
    }
    // A block count taken back to the inode count's groups is a repair: a sound
    // backup, when there is one, is better.
    const std::optional<std::string> taken_back = mine ? ext_block_count_note(*mine) : std::nullopt;
    const bool sound = mine && fault.empty() && !taken_back;

    Bytes bytes;
    std::optional<ExtSuperblock> backup;
    uint64_t backup_at = 0;
    // The first backup failing only a soft check, kept while a sound one is looked for.
    std::optional<ExtBackup> soft;
    uint64_t soft_at = 0;
    Bytes soft_bytes;
    for (const uint64_t at : backup_superblock_places(mine_bytes, source_bytes)) {
        auto found = read_backup_superblock(source, start, mine_bytes, at, source_bytes, bytes);
        if (found && !found->soft_fault) {
            backup = found->sb;
            backup_at = at;
            break;
        }
        if (found && !soft) {
            soft = std::move(found);
            soft_at = at;
            soft_bytes = bytes;
        }
    }
    if (!backup && soft && !sound && !kind) {
        // Neither copy passes every check. One failing only a soft check whose layout
        // the volume bears out (its first groups' metadata and root directory where it
        // puts them) still describes the volume, and beats one whose layout values
        // are impossible; between two such, the primary stands.
        const std::string backup_named = "the backup superblock in group 1 (byte " + std::to_string(soft_at) + ")";
        std::string its_fault = *soft->soft_fault;
        if (constexpr std::string_view own = "The ext superblock's "; its_fault.starts_with(own))
            its_fault = "its " + its_fault.substr(own.size());
        const bool mine_soft = mine && (fault.empty() || !ext_superblock_feature_fault(*mine));
        std::optional<std::string> lost;
        if (!mine_soft || (lost = layout_fault(source, start, *mine))) {
            if (!layout_fault(source, start, soft->sb)) {
                std::string why = taken_back ? *taken_back : std::string();
                if (!fault.empty()) why += (why.empty() ? "" : "; ") + fault;
                if (lost) why += ", and by it " + *lost;
                return ExtSuperblockChoice{
                    soft->sb, true,
                    why + "; " + backup_named + " fails its own checks too, but only one a harmless field's change " +
                        "fails as well (" + its_fault + "), and the volume's metadata stands where it puts it, so " +
                        "the scan takes it instead" +
                        (has_magic ? differing_fields(*mine_bytes, ByteView(soft_bytes)) : std::string())};
            }
        } else if (!fault.empty()) {
            return ExtSuperblockChoice{*mine, false,
                                       (taken_back ? *taken_back + "; " : std::string()) + fault + "; " +
                                           backup_named + " fails its own checks too (" + its_fault +
                                           "), so the scan reads the volume by this one"};
        }
    }
    if (!backup) {
        if (kind) return fail(RecoveryError::unsupported_file_system(*kind));
        if (no_magic) return fail(std::move(*no_magic));
        if (mine) {
            // Failing its own checks but readable, and nothing better: read by it, and say so.
            if (!fault.empty())
                return ExtSuperblockChoice{*mine, false,
                                           (taken_back ? *taken_back + "; " : std::string()) + fault +
                                               "; no backup superblock in group 1 stands in, so the scan reads the "
                                               "volume by it"};
            return ExtSuperblockChoice{*mine, false, taken_back};
        }
        std::string refused = fault + "; no backup superblock in group 1 makes up for it";
        if (!mine_bytes) {
            RecoveryError error = primary.error();
            error.detail = std::move(refused);
            return fail(std::move(error));
        }
        return fail(RecoveryError::unsupported_file_system(std::move(refused)));
    }
    std::string differs = has_magic ? differing_fields(*mine_bytes, ByteView(bytes)) : std::string();
    if (kind) {
        fault = "The ext superblock's " + std::string(ext_sb::FEATURE_RO_COMPAT.name) + " claims the bigalloc feature";
        differs += (differs.empty() ? ", which holds " : " and ") + std::string(ext_sb::FEATURE_RO_COMPAT.name) + " " +
                   std::to_string(backup->feature_ro_compat) + " (this one " +
                   std::to_string(field_or(*mine_bytes, ext_sb::FEATURE_RO_COMPAT, 0)) + ")";
    }
    const std::string taken =
        "; the scan takes the backup superblock in group 1 (byte " + std::to_string(backup_at) + ") instead" + differs;
    if (sound && !kind) {
        const std::string sizes = " (a volume of " + std::to_string(volume_bytes(*mine)) + " bytes against the backup's " +
                                  std::to_string(volume_bytes(*backup)) + ", on a source of " +
                                  std::to_string(source_bytes.value_or(0)) + " bytes)";
        // The source's length is the one value outside both copies that judges them.
        if (!fits(*mine, source_bytes) && fits(*backup, source_bytes))
            return ExtSuperblockChoice{*backup, true,
                                       "The ext superblock describes a volume the source does not hold" + sizes +
                                           ", and its sound backup in group 1 one it does" + taken};
        // A primary passing its own checks stands: a backup that disagrees is the
        // stale or damaged copy (the kernel writes the primary alone). What the backup
        // says of the journal is kept beside it, for a journal the primary's fields no
        // longer lead to.
        ExtSuperblock kept = *mine;
        if (backup->journal != kept.journal) {
            kept.other_journal = backup->journal;
            kept.other_copy_at = backup_at;
        }
        if (differs.empty()) return ExtSuperblockChoice{kept, false, std::nullopt};
        // Two copies sound by themselves that disagree on the layout: the volume
        // itself judges, by where each puts the first groups' metadata and the root
        // directory. Only a primary whose metadata is not there, while the backup's
        // is, gives way.
        if (auto lost = layout_fault(source, start, *mine); lost && !layout_fault(source, start, *backup))
            return ExtSuperblockChoice{*backup, true,
                                       "The ext superblock passes its own checks, but by it " + *lost +
                                           ", where its backup in group 1 finds the volume's metadata" + taken};
        return ExtSuperblockChoice{kept, false,
                                   "The ext superblock's backup in group 1 (byte " + std::to_string(backup_at) +
                                       ") disagrees with it on the volume's layout" + differs +
                                       "; the superblock passes its own checks, so the scan reads the volume by it"};
    }
    std::string why = taken_back ? *taken_back : std::string();
    if (!fault.empty()) why += (why.empty() ? "" : "; ") + fault;
    return ExtSuperblockChoice{*backup, true, why + taken};
}

}  // namespace vtr
