#include "ext/ext_volume.h"

#include <algorithm>
#include <array>
#include <bit>

#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t TABLE_WINDOW_BYTES = 64 * 1024;
constexpr size_t TABLE_WINDOWS = 16;

constexpr uint32_t EXT_INCOMPAT_RECOVER = 0x4;  // set on the primary alone while the journal needs replay
constexpr size_t UUID_AT = 0x68;
constexpr size_t UUID_BYTES = 16;
constexpr size_t BLOCK_GROUP_NR_AT = 0x5A;
constexpr size_t REVISION_AT = 0x4C;

// A field the checks read, as written, to say which of them a backup holds otherwise.
struct CheckedField {
    const char* name;
    size_t at;
    size_t width;
};
constexpr CheckedField CHECKED_FIELDS[] = {
    {"s_inodes_count", 0x0, 4},       {"s_blocks_count_lo", 0x4, 4},     {"s_first_data_block", 0x14, 4},
    {"s_log_block_size", 0x18, 4},    {"s_blocks_per_group", 0x20, 4},   {"s_inodes_per_group", 0x28, 4},
    {"s_inode_size", 0x58, 2},        {"s_desc_size", 0xFE, 2},          {"s_first_meta_bg", 0x104, 4},
    {"s_blocks_count_hi", 0x150, 4},
};

uint64_t field_value(ByteView bytes, const CheckedField& f) {
    return f.width == 2 ? bytes.le16(f.at).value_or(0) : bytes.le32(f.at).value_or(0);
}

// Group 1 keeps a copy of the superblock at the start of its first block on every
// layout (sparse_super keeps groups 0 and 1 among those that have one); mkfs and
// every resize write it. Where group 1 starts follows from the block size, the first
// data block and the blocks per group, any of which may be the primary's damaged
// field: the places are those the primary's own values give, then every block size
// with the first data block its format gives, the group size the primary's block and
// inode counts make, and the standard group of 8 x block size. Nearest first; each a
// byte offset the source holds.
std::vector<uint64_t> backup_superblock_places(ByteView primary, std::optional<uint64_t> source_bytes) {
    const uint64_t log = primary.le32(0x18).value_or(U64_MAX);
    const uint64_t first = primary.le32(0x14).value_or(U64_MAX);
    const uint64_t per_group = primary.le32(0x20).value_or(0);
    const uint64_t inodes = primary.le32(0x0).value_or(0);
    const uint64_t inodes_per_group = primary.le32(0x28).value_or(0);
    const uint64_t blocks = primary.le32(0x4).value_or(0);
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

// The superblock at `at` when it is a backup of group 1 sound in itself (every check
// of the primary, and no count taken back), standing where its own geometry puts
// group 1, numbered group 1 where its revision keeps the number, and of the
// primary's volume: the same UUID and incompatible features.
std::optional<ExtSuperblock> read_backup_superblock(ByteSource& source, ByteView primary, uint64_t at,
                                                    std::optional<uint64_t> source_bytes, Bytes& bytes) {
    bytes.assign(EXT_SUPERBLOCK_BYTES, 0);
    if (!source.read_exact(at, bytes)) return std::nullopt;
    const ByteView backup_bytes(bytes);
    const auto backup = parse_ext_superblock(backup_bytes, source_bytes);
    if (!backup || backup->stated_blocks_count != backup->blocks_count) return std::nullopt;
    if (sat_mul(backup->group_first_block(1), backup->block_size) != at) return std::nullopt;
    if (backup_bytes.le32(REVISION_AT).value_or(0) >= 1 && backup_bytes.le16(BLOCK_GROUP_NR_AT) != uint16_t{1})
        return std::nullopt;
    const auto primary_features = parse_ext_superblock_features(primary);
    if (!primary_features || (primary_features->incompat & ~EXT_INCOMPAT_RECOVER) !=
                                 (backup->feature_incompat & ~EXT_INCOMPAT_RECOVER))
        return std::nullopt;
    const ByteView uuid = backup_bytes.slice(UUID_AT, UUID_BYTES).value_or(ByteView());
    const ByteView primary_uuid = primary.slice(UUID_AT, UUID_BYTES).value_or(ByteView());
    if (uuid.size() != UUID_BYTES || primary_uuid.size() != UUID_BYTES ||
        !std::equal(uuid.begin(), uuid.end(), primary_uuid.begin()))
        return std::nullopt;
    return *backup;
}

// ", which holds s_blocks_per_group 256 (this one 8)": the checked fields the backup
// holds otherwise, so the warning names the damaged one.
std::string differing_fields(ByteView primary, ByteView backup) {
    std::string text;
    for (const CheckedField& f : CHECKED_FIELDS) {
        const uint64_t mine = field_value(primary, f);
        const uint64_t theirs = field_value(backup, f);
        if (mine == theirs) continue;
        text += text.empty() ? ", which holds " : " and ";
        text += std::string(f.name) + " " + std::to_string(theirs) + " (this one " + std::to_string(mine) + ")";
    }
    return text;
}

}  // namespace

ExtVolume::ExtVolume(ByteSource& source, const ExtSuperblock& sb, std::optional<uint64_t> source_bytes)
    : source_(source), sb_(sb), block_limit_(sb.blocks_count), inode_tables_(TABLE_WINDOW_BYTES, TABLE_WINDOWS) {
    if (source_bytes) block_limit_ = std::min(block_limit_, *source_bytes / sb.block_size);
    const uint64_t held = sat_sub(block_limit_, sb.first_data_block);
    group_limit_ = std::min(sb.group_count, held / sb.blocks_per_group + (held % sb.blocks_per_group != 0));
}

bool ExtVolume::read_block(uint64_t block, Bytes& out) {
    if (block >= block_limit_) return false;
    out.resize(sb_.block_size);
    return source_.read_exact(block * sb_.block_size, out);
}

std::optional<ExtGroupDescriptor> ExtVolume::descriptor(uint64_t group) {
    if (group >= sb_.group_count) return std::nullopt;
    if (const auto it = descriptors_.find(group); it != descriptors_.end()) return it->second;
    std::optional<ExtGroupDescriptor> found;
    Bytes bytes(sb_.desc_size);
    const uint64_t offset = sb_.descriptor_offset(group);
    if (offset / sb_.block_size < block_limit_ && source_.read_exact(offset, bytes))
        found = parse_ext_group_descriptor(ByteView(bytes), sb_);
    descriptors_.emplace(group, found);
    return found;
}

std::optional<ByteView> SourceWindows::read(ByteSource& source, uint64_t region_start, uint64_t region_bytes,
                                            uint64_t within, size_t length) {
    uint64_t at = 0;
    if (window_bytes_ == 0 || within >= region_bytes || length > region_bytes - within ||
        !checked_add(region_start, within, at))
        return std::nullopt;
    const uint64_t index = within / window_bytes_;
    const uint64_t start = index * window_bytes_;
    ++clock_;
    Window* window = nullptr;
    for (Window& w : windows_)
        if (w.region == region_start && w.region_bytes == region_bytes && w.index == index) window = &w;
    if (!window) {
        if (windows_.size() < capacity_) {
            window = &windows_.emplace_back();
        } else {
            window = &*std::min_element(windows_.begin(), windows_.end(),
                                        [](const Window& a, const Window& b) { return a.last_use < b.last_use; });
        }
        window->region = region_start;
        window->region_bytes = region_bytes;
        window->index = index;
        window->bytes.resize(static_cast<size_t>(std::min(window_bytes_, region_bytes - start)));
        if (!source.read_exact(region_start + start, window->bytes)) window->bytes.clear();
    }
    window->last_use = clock_;
    const uint64_t in_window = within - start;
    if (in_window + length <= window->bytes.size()) return ByteView(window->bytes.data() + in_window, length);
    // The window failed to read (it may reach past the source's end): the bytes alone.
    alone_.resize(length);
    if (!source.read_exact(at, alone_)) return std::nullopt;
    return ByteView(alone_);
}

std::optional<ByteView> ExtVolume::read_inode_table(uint64_t table, uint64_t table_bytes, uint64_t within,
                                                   size_t length) {
    uint64_t table_offset = 0;
    if (!checked_mul(table, sb_.block_size, table_offset)) return std::nullopt;
    return inode_tables_.read(source_, table_offset, table_bytes, within, length);
}

Result<ExtSuperblock> check_ext_superblock(ByteSource& source, ByteView primary, std::vector<std::string>* warnings) {
    const auto say = [&](std::string text) {
        if (warnings) warnings->push_back(std::move(text));
    };
    const std::optional<uint64_t> source_bytes = source.length();
    auto sb = parse_ext_superblock_fields(primary, source_bytes);
    std::optional<std::string> fault;
    if (!sb) {
        // No magic: not an ext volume at all, and nothing to take a backup's place from.
        if (!parse_ext_superblock_features(primary)) return fail(std::move(sb).error());
        fault = sb.error().detail;
    } else {
        fault = ext_geometry_fault(*sb);
    }
    // A block count taken back to the inode count's groups is a repair: a sound
    // backup, when there is one, is better.
    const std::optional<std::string> taken_back = sb ? ext_block_count_note(*sb) : std::nullopt;
    if (!fault && !taken_back) return *sb;
    Bytes bytes;
    for (const uint64_t at : backup_superblock_places(primary, source_bytes)) {
        const auto backup = read_backup_superblock(source, primary, at, source_bytes, bytes);
        if (!backup) continue;
        say((fault ? *fault : *taken_back) + "; the scan takes the backup superblock in group 1 (byte " +
            std::to_string(at) + ") instead" + differing_fields(primary, ByteView(bytes)));
        return *backup;
    }
    if (!fault) {
        say(*taken_back);
        return *sb;
    }
    std::string refused = *fault + "; no backup superblock in group 1 makes up for it";
    say(refused);
    return fail(ext_superblock_refusal(std::move(refused)));
}

Result<ExtSuperblock> read_ext_superblock(ByteSource& source, std::vector<std::string>* warnings) {
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> bytes{};
    if (!source.read_exact(EXT_SUPERBLOCK_START, bytes))
        return fail(RecoveryError::io("cannot read the ext superblock"));
    return check_ext_superblock(source, ByteView(bytes.data(), bytes.size()), warnings);
}

}  // namespace vtr
