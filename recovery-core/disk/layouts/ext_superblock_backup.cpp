#include "disk/layouts/ext_superblock_backup.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <vector>

#include "util/expected.h"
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

// A place a backup superblock may stand: its byte from the volume's start and the
// group whose first block it opens.
struct BackupPlace {
    uint64_t at = 0;
    uint64_t group = 0;
};

// The groups past group 1 looked at, nearest first: group 2 (every group keeps a
// backup without sparse_super), then those sparse_super keeps (the powers of 3, 5
// and 7); sparse_super2 keeps the two groups s_backup_bgs names, most often group 1
// and the last group, which are looked at too.
constexpr uint64_t FURTHER_BACKUP_GROUPS[] = {2, 3, 5, 7, 9, 25, 27, 49};
// Places read at most, so a source holding no ext volume at all (whose probe looks
// behind a primary without the magic) costs a bounded number of small reads.
constexpr size_t MAX_BACKUP_PLACES = 128;
// The smallest group mkfs makes.
constexpr uint64_t MIN_GROUP_BLOCKS = 256;

// Group 1 keeps a copy of the superblock at the start of its first block on every
// layout but sparse_super2 with no backups (sparse_super keeps groups 0 and 1 among
// those that have one); mkfs and every resize write it. Where group 1 starts follows
// from the block size, the first data block and the blocks per group, any of which
// may be the primary's damaged field: the places are those the primary's own values
// give, then every block size with the first data block its format gives, the group
// size the primary's block and inode counts make, the standard group of 8 x block
// size (the only one left when the primary cannot be read), then the smaller groups
// of a power of two blocks mkfs makes when asked. Group 1 of each of these layouts
// first, in that order; then, for when group 1's copy is damaged too, the further
// groups of each layout in the same order, up to MAX_BACKUP_PLACES. Each place a
// byte offset, from the volume's start, that the source holds.
std::vector<BackupPlace> backup_superblock_places(const ByteView* primary, std::optional<uint64_t> source_bytes) {
    const ByteView none;
    const ByteView& p = primary ? *primary : none;
    const uint64_t log = field_or(p, ext_sb::LOG_BLOCK_SIZE, U64_MAX);
    const uint64_t first = field_or(p, ext_sb::FIRST_DATA_BLOCK, U64_MAX);
    const uint64_t per_group = field_or(p, ext_sb::BLOCKS_PER_GROUP, 0);
    const uint64_t inodes = field_or(p, ext_sb::INODES_COUNT, 0);
    const uint64_t inodes_per_group = field_or(p, ext_sb::INODES_PER_GROUP, 0);
    const uint64_t blocks = field_or(p, ext_sb::BLOCKS_COUNT_LO, 0);
    struct Layout {
        uint64_t block_size, first_block, group_blocks;
        bool operator==(const Layout&) const = default;
    };
    std::vector<Layout> layouts;
    const auto add_layout = [&](uint64_t block_size, uint64_t first_block, uint64_t group_blocks) {
        if (group_blocks == 0 || group_blocks > block_size * 8) return;
        const Layout layout{block_size, first_block, group_blocks};
        if (std::find(layouts.begin(), layouts.end(), layout) == layouts.end()) layouts.push_back(layout);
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
            add_layout(block_size, first_block, per_group);
            for (const uint64_t c : counted) add_layout(block_size, first_block, c);
            add_layout(block_size, first_block, block_size * 8);
        }
    }
    // A group size chosen at mkfs (-g, at least 256 blocks) that nothing left names:
    // the powers of two below the standard one, for a primary that cannot tell.
    for (const uint64_t l : logs) {
        const uint64_t block_size = uint64_t{1024} << l;
        for (uint64_t group_blocks = block_size * 4; group_blocks >= MIN_GROUP_BLOCKS; group_blocks /= 2)
            add_layout(block_size, block_size == 1024 ? 1 : 0, group_blocks);
    }

    std::vector<BackupPlace> places;
    const auto add = [&](const Layout& layout, uint64_t group) {
        if (places.size() >= MAX_BACKUP_PLACES || group == 0) return;
        const uint64_t at = sat_mul(sat_add(layout.first_block, sat_mul(group, layout.group_blocks)), layout.block_size);
        if (source_bytes && (*source_bytes < EXT_SUPERBLOCK_BYTES || at > *source_bytes - EXT_SUPERBLOCK_BYTES)) return;
        const auto same = [&](const BackupPlace& place) { return place.at == at; };
        if (std::find_if(places.begin(), places.end(), same) == places.end()) places.push_back({at, group});
    };
    for (const Layout& layout : layouts) add(layout, 1);
    const bool sparse2 = (field_or(p, ext_sb::FEATURE_COMPAT, 0) & EXT_COMPAT_SPARSE_SUPER2) != 0;
    for (const Layout& layout : layouts) {
        if (sparse2)
            for (const ExtSuperblockField& f : {ext_sb::BACKUP_BGS_0, ext_sb::BACKUP_BGS_1}) add(layout, field_or(p, f, 0));
        for (const uint64_t group : FURTHER_BACKUP_GROUPS) add(layout, group);
        // The last group, by the primary's block count and by the source's length.
        for (const std::optional<uint64_t> end :
             {std::optional<uint64_t>(blocks), source_bytes ? std::optional<uint64_t>(*source_bytes / layout.block_size)
                                                            : std::nullopt}) {
            if (!end || *end <= layout.first_block + layout.group_blocks) continue;
            const uint64_t data = *end - layout.first_block;
            add(layout, data / layout.group_blocks - (data % layout.group_blocks == 0));
        }
    }
    return places;
}

bool all_zero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// "The ext superblock's inode size ..." said of a copy already named: "its inode size ...".
std::string as_its(std::string text) {
    if (constexpr std::string_view own = "The ext superblock's "; text.starts_with(own))
        return "its " + text.substr(own.size());
    if (constexpr std::string_view own = "the ext superblock "; text.starts_with(own))
        return "it " + text.substr(own.size());
    return text;
}

// A backup and what its own checks find wrong: nothing, or only a check that a
// harmless field's change fails too (its checksum, a free count), never its features
// (ext_superblock_feature_fault).
struct ExtBackup {
    ExtSuperblock sb;
    std::optional<std::string> soft_fault;
};

// The superblock at `at` when it is a backup of group `group` in format with no count
// taken back and failing none of the primary's checks but a soft one, standing where
// its own geometry puts that group, in a group its own features say keeps one,
// numbered so where its revision keeps the number (the low 16 bits), and of the
// primary's volume: the same UUID or the same incompatible features, so a damaged
// one of the two still leaves the other to tell (a primary wiped to zeros tells
// nothing, and a backup standing where its own geometry puts its group is taken for
// its volume's). Else why not, said of "the backup".
Expected<ExtBackup, std::string> read_backup_superblock(ByteSource& source, uint64_t start, const ByteView* primary,
                                                             BackupPlace place, std::optional<uint64_t> source_bytes,
                                                             Bytes& bytes) {
    bytes.assign(EXT_SUPERBLOCK_BYTES, 0);
    if (!source.read_exact(sat_add(start, place.at), bytes)) return Unexpected<std::string>("cannot be read");
    const ByteView backup_bytes(bytes);
    const auto backup = parse_ext_superblock(backup_bytes, source_bytes);
    if (!backup) {
        if (!parse_ext_superblock_features(backup_bytes))
            return Unexpected<std::string>(all_zero(backup_bytes) ? std::string("holds only zeros")
                                                          : "holds no ext superblock (its s_magic is 0x" +
                                                                hex_upper(field_or(backup_bytes, ext_sb::MAGIC, 0), 4) +
                                                                ")");
        return Unexpected<std::string>("fails its own checks (" + as_its(backup.error().detail) + ")");
    }
    if (backup->stated_blocks_count != backup->blocks_count)
        return Unexpected<std::string>("fails its own checks (its block count (s_blocks_count) makes more groups than its "
                               "inode count)");
    if (auto features = ext_superblock_feature_fault(*backup))
        return Unexpected<std::string>("fails its own checks (" + as_its(*features) + ")");
    const ExtBackup found{*backup, ext_superblock_fault(backup_bytes, *backup)};
    if (place.group >= backup->group_count || !backup->group_has_superblock(place.group) ||
        sat_mul(backup->group_first_block(place.group), backup->block_size) != place.at)
        return Unexpected<std::string>("is no backup of group " + std::to_string(place.group) +
                               " by its own fields (the superblock of another group or volume)");
    if (field_or(backup_bytes, ext_sb::REVISION, 0) >= 1 &&
        field_or(backup_bytes, ext_sb::BLOCK_GROUP_NR, 0) != (place.group & 0xFFFF))
        return Unexpected<std::string>("gives its group (s_block_group_nr) as " +
                               std::to_string(field_or(backup_bytes, ext_sb::BLOCK_GROUP_NR, 0)));
    if (!primary || all_zero(*primary)) return found;
    const bool same_incompat = (field_or(*primary, ext_sb::FEATURE_INCOMPAT, 0) & ~EXT_INCOMPAT_RECOVER) ==
                               (backup->feature_incompat & ~EXT_INCOMPAT_RECOVER);
    const ByteView uuid = backup_bytes.slice(ext_sb::UUID_AT, ext_sb::UUID_BYTES).value_or(ByteView());
    const ByteView primary_uuid = primary->slice(ext_sb::UUID_AT, ext_sb::UUID_BYTES).value_or(ByteView());
    const bool same_uuid = uuid.size() == ext_sb::UUID_BYTES && primary_uuid.size() == ext_sb::UUID_BYTES &&
                           std::equal(uuid.begin(), uuid.end(), primary_uuid.begin());
    if (!same_uuid && !same_incompat)
        return Unexpected<std::string>("holds another UUID and other incompatible features than the primary: another "
                               "volume's");
    return found;
}

std::string backup_name(uint64_t group, uint64_t at) {
    return "the backup superblock in group " + std::to_string(group) + " (byte " + std::to_string(at) + ")";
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

// What a scan finding no sound backup says it looked for.
constexpr const char* NO_BACKUP =
    "no backup superblock in group 1 or in the further groups that keep one (2, 3, 5, 7, 9, 25, 27, 49, the last "
    "group and those s_backup_bgs names)";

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
            // sound backup where its group starts says which.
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

    // The first sound backup, group 1's before the others'; the first failing only a
    // soft check is kept while a sound one is looked for.
    Bytes bytes;
    std::optional<ExtSuperblock> backup;
    BackupPlace backup_place;
    std::optional<ExtBackup> soft;
    BackupPlace soft_place;
    Bytes soft_bytes;
    // Where the primary does not stand, a backup sound by itself but whose layout
    // the volume does not bear out (a damaged field its checksum was redone over) is
    // kept only while one that the volume bears out is looked for.
    std::optional<ExtSuperblock> astray;
    BackupPlace astray_place;
    Bytes astray_bytes;
    for (const BackupPlace& place : backup_superblock_places(mine_bytes, source_bytes)) {
        auto found = read_backup_superblock(source, start, mine_bytes, place, source_bytes, bytes);
        if (found && !found->soft_fault) {
            if (!sound && layout_fault(source, start, found->sb)) {
                if (!astray) {
                    astray = found->sb;
                    astray_place = place;
                    astray_bytes = bytes;
                }
                continue;
            }
            backup = found->sb;
            backup_place = place;
            break;
        }
        if (found && !soft) {
            soft = std::move(*found);
            soft_place = place;
            soft_bytes = bytes;
        }
    }
    // A backup taken from a group past 1 says what kept the one in group 1 from being
    // used, where the taken copy's own fields put it.
    const auto why_not_group_1 = [&](const ExtSuperblock& taken, uint64_t group) -> std::string {
        if (group == 1) return {};
        if (!taken.group_has_superblock(1))
            return "; group 1 keeps no backup on this volume (sparse_super2, s_backup_bgs " +
                   std::to_string(taken.backup_groups[0]) + " and " + std::to_string(taken.backup_groups[1]) + ")";
        const BackupPlace first{sat_mul(taken.group_first_block(1), taken.block_size), 1};
        Bytes first_bytes;
        auto there = read_backup_superblock(source, start, mine_bytes, first, source_bytes, first_bytes);
        const std::string why = there ? (there->soft_fault ? "fails its own checks (" + as_its(*there->soft_fault) + ")"
                                                           : std::string("could not be judged"))
                                      : there.error();
        return "; " + backup_name(1, first.at) + " " + why;
    };
    if (!backup && soft && !kind) {
        // No backup passes every check. One failing only a soft check whose layout
        // the volume bears out (its first groups' metadata and root directory where it
        // puts them) still describes the volume, and beats a primary whose layout
        // values are impossible or whose metadata is not where it puts it; between
        // two that the volume bears out, the primary stands.
        const std::string backup_named = backup_name(soft_place.group, soft_place.at);
        const std::string its_fault = as_its(*soft->soft_fault);
        const std::string differs =
            has_magic ? differing_fields(*mine_bytes, ByteView(soft_bytes)) : std::string();
        const bool mine_soft = mine && (fault.empty() || !ext_superblock_feature_fault(*mine));
        std::optional<std::string> lost;
        if (!mine_soft || (lost = layout_fault(source, start, *mine))) {
            if (!layout_fault(source, start, soft->sb)) {
                const std::string takes = ", but only one a harmless field's change fails as well (" + its_fault +
                                          "), and the volume's metadata stands where it puts it, so the scan takes " +
                                          "it instead" + differs + why_not_group_1(soft->sb, soft_place.group);
                if (sound)
                    return ExtSuperblockChoice{soft->sb, true,
                                               "The ext superblock passes its own checks, but by it " + *lost + "; " +
                                                   backup_named + " fails its own checks" + takes};
                std::string why = taken_back ? *taken_back : std::string();
                if (!fault.empty()) why += (why.empty() ? "" : "; ") + fault;
                if (lost) why += ", and by it " + *lost;
                return ExtSuperblockChoice{soft->sb, true, why + "; " + backup_named + " fails its own checks too" + takes};
            }
        } else if (!fault.empty()) {
            return ExtSuperblockChoice{*mine, false,
                                       (taken_back ? *taken_back + "; " : std::string()) + fault + "; " +
                                           backup_named + " fails its own checks too (" + its_fault +
                                           "), so the scan reads the volume by this one"};
        }
    }
    if (!backup && astray) {
        // A primary failing only a soft check whose metadata stands where it puts it
        // describes the volume better than a backup whose metadata does not.
        if (mine && !fault.empty() && !ext_superblock_feature_fault(*mine) && !layout_fault(source, start, *mine))
            return ExtSuperblockChoice{
                *mine, false,
                (taken_back ? *taken_back + "; " : std::string()) + fault + "; " +
                    backup_name(astray_place.group, astray_place.at) + " passes its own checks, but by it " +
                    layout_fault(source, start, *astray).value_or(std::string()) +
                    ", where this one finds the volume's metadata, so the scan reads the volume by this one"};
        backup = astray;
        backup_place = astray_place;
        bytes = std::move(astray_bytes);
    }
    if (!backup) {
        if (kind) return fail(RecoveryError::unsupported_file_system(*kind));
        if (no_magic) return fail(std::move(*no_magic));
        if (mine) {
            // Failing its own checks but readable, and nothing better: read by it, and say so.
            if (!fault.empty())
                return ExtSuperblockChoice{*mine, false,
                                           (taken_back ? *taken_back + "; " : std::string()) + fault + "; " +
                                               NO_BACKUP + " stands in, so the scan reads the volume by it"};
            return ExtSuperblockChoice{*mine, false, taken_back};
        }
        std::string refused = fault + "; " + NO_BACKUP + " makes up for it";
        if (!mine_bytes) {
            RecoveryError error = primary.error();
            error.detail = std::move(refused);
            return fail(std::move(error));
        }
        return fail(RecoveryError::unsupported_file_system(std::move(refused)));
    }
    const std::string group_text = "group " + std::to_string(backup_place.group);
    std::string differs = has_magic ? differing_fields(*mine_bytes, ByteView(bytes)) : std::string();
    if (kind) {
        fault = "The ext superblock's " + std::string(ext_sb::FEATURE_RO_COMPAT.name) + " claims the bigalloc feature";
        differs += (differs.empty() ? ", which holds " : " and ") + std::string(ext_sb::FEATURE_RO_COMPAT.name) + " " +
                   std::to_string(backup->feature_ro_compat) + " (this one " +
                   std::to_string(field_or(*mine_bytes, ext_sb::FEATURE_RO_COMPAT, 0)) + ")";
    }
    const std::string taken = "; the scan takes " + backup_name(backup_place.group, backup_place.at) + " instead" +
                              differs + why_not_group_1(*backup, backup_place.group);
    if (sound && !kind) {
        const std::string sizes = " (a volume of " + std::to_string(volume_bytes(*mine)) + " bytes against the backup's " +
                                  std::to_string(volume_bytes(*backup)) + ", on a source of " +
                                  std::to_string(source_bytes.value_or(0)) + " bytes)";
        // The source's length is the one value outside both copies that judges them.
        if (!fits(*mine, source_bytes) && fits(*backup, source_bytes))
            return ExtSuperblockChoice{*backup, true,
                                       "The ext superblock describes a volume the source does not hold" + sizes +
                                           ", and its sound backup in " + group_text + " one it does" + taken};
        // A primary passing its own checks stands: a backup that disagrees is the
        // stale or damaged copy (the kernel writes the primary alone). What the backup
        // says of the journal is kept beside it, for a journal the primary's fields no
        // longer lead to.
        ExtSuperblock kept = *mine;
        if (backup->journal != kept.journal) {
            kept.other_journal = backup->journal;
            kept.other_copy_at = backup_place.at;
            kept.other_copy_group = backup_place.group;
        }
        if (differs.empty()) return ExtSuperblockChoice{kept, false, std::nullopt};
        // Two copies sound by themselves that disagree on the layout: the volume
        // itself judges, by where each puts the first groups' metadata and the root
        // directory. Only a primary whose metadata is not there, while the backup's
        // is, gives way.
        if (auto lost = layout_fault(source, start, *mine); lost && !layout_fault(source, start, *backup))
            return ExtSuperblockChoice{*backup, true,
                                       "The ext superblock passes its own checks, but by it " + *lost +
                                           ", where its backup in " + group_text + " finds the volume's metadata" +
                                           taken};
        return ExtSuperblockChoice{kept, false,
                                   "The ext superblock's backup in " + group_text + " (byte " +
                                       std::to_string(backup_place.at) + ") disagrees with it on the volume's layout" +
                                       differs +
                                       "; the superblock passes its own checks, so the scan reads the volume by it"};
    }
    std::string why = taken_back ? *taken_back : std::string();
    if (!fault.empty()) why += (why.empty() ? "" : "; ") + fault;
    return ExtSuperblockChoice{*backup, true, why + taken};
}

}  // namespace vtr
