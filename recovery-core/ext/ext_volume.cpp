#include "ext/ext_volume.h"

#include <algorithm>
#include <array>
#include <bit>

#include "disk/layouts/ext_superblock_backup.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t TABLE_WINDOW_BYTES = 64 * 1024;
constexpr size_t TABLE_WINDOWS = 16;
// Damaged descriptors said one by one; a failing sector takes a whole block of them.
constexpr size_t MAX_DESCRIPTOR_NOTES = 16;

// Why a descriptor's places cannot be right: the inode table at block 0, or a bitmap
// or the inode table running past the volume's blocks. Places inside the volume but
// past a cut source are the source's shortage, not damage; a bitmap at block 0 says
// the group has none, which the allocation map answers for itself.
std::optional<std::string> descriptor_place_fault(const ExtGroupDescriptor& d, const ExtSuperblock& sb) {
    const uint64_t table_bytes = sat_mul(sb.inodes_per_group, sb.inode_size);
    const uint64_t table_blocks = table_bytes / sb.block_size + (table_bytes % sb.block_size != 0);
    struct Place {
        const char* what;
        const char* field;
        uint64_t block;
        uint64_t blocks;
    };
    const Place places[] = {
        {"block bitmap", "bg_block_bitmap", d.block_bitmap, 1},
        {"inode bitmap", "bg_inode_bitmap", d.inode_bitmap, 1},
        {"inode table", "bg_inode_table", d.inode_table, table_blocks},
    };
    for (const Place& p : places) {
        const std::string named = "puts its " + std::string(p.what) + " (" + p.field + ") at block " + std::to_string(p.block);
        if (p.block == 0) {
            if (p.blocks == 1) continue;
            return named + ", where no group's metadata can lie";
        }
        if (p.block >= sb.blocks_count || p.blocks > sb.blocks_count - p.block)
            return named + (p.blocks > 1 ? ", whose " + std::to_string(p.blocks) + " blocks run" : std::string()) +
                   " past the volume's " + std::to_string(sb.blocks_count) + " blocks";
    }
    return std::nullopt;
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

std::optional<ExtGroupDescriptor> ExtVolume::read_descriptor_at(uint64_t offset) {
    Bytes bytes(sb_.desc_size);
    if (offset / sb_.block_size >= block_limit_ || !source_.read_exact(offset, bytes)) return std::nullopt;
    return parse_ext_group_descriptor(ByteView(bytes), sb_);
}

void ExtVolume::note(std::string text) {
    if (notes_.size() < MAX_DESCRIPTOR_NOTES) notes_.push_back(std::move(text));
    else ++notes_left_out_;
}

std::vector<std::string> ExtVolume::take_notes() {
    std::vector<std::string> notes = std::move(notes_);
    if (notes_left_out_ != 0)
        notes.push_back(std::to_string(notes_left_out_) + " more ext group descriptors were damaged in the same way");
    notes_.clear();
    notes_left_out_ = 0;
    return notes;
}

std::optional<ExtGroupDescriptor> ExtVolume::descriptor(uint64_t group) {
    if (group >= sb_.group_count) return std::nullopt;
    if (const auto it = descriptors_.find(group); it != descriptors_.end()) return it->second;
    const uint64_t offset = sb_.descriptor_offset(group);
    const std::optional<ExtGroupDescriptor> primary = read_descriptor_at(offset);
    std::optional<std::string> fault = primary ? descriptor_place_fault(*primary, sb_) : std::nullopt;
    if (primary && !fault) return descriptors_.emplace(group, primary).first->second;

    std::string what = "The ext group descriptor of group " + std::to_string(group) + " (byte " +
                       std::to_string(offset) + ") " + (primary ? *fault : std::string("cannot be read"));
    std::optional<ExtGroupDescriptor> found;
    bool read_failed = !primary;
    if (const auto copy_at = sb_.descriptor_copy_offset(group)) {
        const std::string copy = "its backup copy (byte " + std::to_string(*copy_at) + ")";
        std::optional<ExtGroupDescriptor> backup = read_descriptor_at(*copy_at);
        const std::optional<std::string> copy_fault = backup ? descriptor_place_fault(*backup, sb_) : std::nullopt;
        if (backup && !copy_fault) {
            // The kernel keeps the flags up to date on the primary alone: an old copy
            // may still say the block bitmap was never written.
            backup->flags = primary ? primary->flags : static_cast<uint16_t>(backup->flags & ~EXT_BG_BLOCK_UNINIT);
            found = backup;
            note(what + "; the scan takes " + copy);
        } else {
            read_failed = read_failed && !backup;
            what += "; " + copy + (backup ? " " + *copy_fault + " too" : std::string(" cannot be read either"));
        }
    } else {
        what += "; the volume keeps no backup copy of it";
    }
    if (!found) {
        note(what + "; the group's inodes and block bitmap cannot be read");
        descriptor_errors_.emplace(group, read_failed ? RecoveryError::io(what) : ext_superblock_refusal(what));
    }
    return descriptors_.emplace(group, found).first->second;
}

RecoveryError ExtVolume::descriptor_error(uint64_t group) const {
    if (const auto it = descriptor_errors_.find(group); it != descriptor_errors_.end()) return it->second;
    return ext_superblock_refusal("The ext volume has no group " + std::to_string(group) + ": its " +
                                  std::to_string(sb_.group_count) + " groups end before it");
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

Result<ExtSuperblock> check_ext_superblock(ByteSource& source, const Result<ByteView>& primary,
                                           std::vector<std::string>* warnings) {
    auto choice = choose_ext_superblock(source, 0, source.length(), primary);
    if (!choice) {
        // The fault of an ext volume is said as a warning too; bytes without the magic
        // are no ext volume to speak of.
        if (warnings && (!primary || parse_ext_superblock_features(*primary))) warnings->push_back(choice.error().detail);
        return fail(std::move(choice).error());
    }
    if (warnings && choice->warning) warnings->push_back(std::move(*choice->warning));
    return choice->sb;
}

Result<ExtSuperblock> read_ext_superblock(ByteSource& source, std::vector<std::string>* warnings) {
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> bytes{};
    if (!source.read_exact(EXT_SUPERBLOCK_START, bytes))
        return check_ext_superblock(source, fail(RecoveryError::io("the source did not give the bytes")), warnings);
    return check_ext_superblock(source, ByteView(bytes.data(), bytes.size()), warnings);
}

}  // namespace vtr
