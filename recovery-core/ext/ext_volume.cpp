#include "ext/ext_volume.h"

#include <algorithm>
#include <array>

#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t TABLE_WINDOW_BYTES = 64 * 1024;
constexpr size_t TABLE_WINDOWS = 16;

// Group 1 keeps a copy of the superblock at the start of its first block on every
// layout (sparse_super keeps groups 0 and 1 among those that have one); mkfs and
// every resize write it.
uint64_t backup_superblock_offset(const ExtSuperblock& sb) { return sat_mul(sb.group_first_block(1), sb.block_size); }

// The backup, when it is sound (its groups can be placed) and of the primary's
// format: the same block size, group sizes, descriptor size and incompatible
// features, so it describes the same volume.
std::optional<ExtSuperblock> read_backup_superblock(ByteSource& source, const ExtSuperblock& primary, uint64_t at) {
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> bytes{};
    if (at == U64_MAX || !source.read_exact(at, bytes)) return std::nullopt;
    const auto backup = parse_ext_superblock(ByteView(bytes.data(), bytes.size()));
    if (!backup || backup->block_size != primary.block_size || backup->blocks_per_group != primary.blocks_per_group ||
        backup->inodes_per_group != primary.inodes_per_group || backup->desc_size != primary.desc_size ||
        backup->feature_incompat != primary.feature_incompat)
        return std::nullopt;
    return *backup;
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
    const ExtSuperblock sb = TRY(parse_ext_superblock_fields(primary));
    const auto say = [&](std::string text) {
        if (warnings) warnings->push_back(std::move(text));
    };
    if (const auto fault = ext_geometry_fault(sb)) {
        const uint64_t at = backup_superblock_offset(sb);
        const auto backup = read_backup_superblock(source, sb, at);
        if (!backup) {
            say(*fault + "; no backup superblock in group 1 makes up for it");
            return fail(RecoveryError::unsupported_file_system());
        }
        say(*fault + "; the scan takes the backup superblock in group 1 (byte " + std::to_string(at) + ") instead");
        if (auto note = ext_block_count_note(*backup)) say(std::move(*note));
        return *backup;
    }
    if (auto note = ext_block_count_note(sb)) say(std::move(*note));
    return sb;
}

Result<ExtSuperblock> read_ext_superblock(ByteSource& source, std::vector<std::string>* warnings) {
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> bytes{};
    if (!source.read_exact(EXT_SUPERBLOCK_START, bytes))
        return fail(RecoveryError::io("cannot read the ext superblock"));
    return check_ext_superblock(source, ByteView(bytes.data(), bytes.size()), warnings);
}

}  // namespace vtr
