/*
 * Turns a checked superblock into bounded, cached access to one ext volume: blocks, group
 * descriptors and inode table bytes. The constructor fixes the block and group limits that later
 * reads are held to. A descriptor is read on first request, each place in it is tested against the
 * volume's block count, and a bad one is replaced from the backup copy or set to 0. The outcome,
 * failures included, is kept per group, while fault texts gather until take_notes drains them, and
 * the error functions answer only from what those lookups recorded. Superblock selection stands
 * apart and comes first, since the volume object needs its result.
 */
#include "ext/ext_volume.h"

#include <algorithm>
#include <array>
#include <bit>

#include "disk/layouts/ext_superblock_backup.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Sixteen windows of 64 KiB hold at most 1 MiB of inode tables; with 256-byte inodes one window
// covers 256 neighbouring inodes.
constexpr uint64_t TABLE_WINDOW_BYTES = 64 * 1024;
constexpr size_t TABLE_WINDOWS = 16;
// Damaged descriptors said one by one; a failing sector takes a whole block of them.
constexpr size_t MAX_DESCRIPTOR_NOTES = 16;

// The three places a descriptor gives, each judged and taken on its own: a damaged
// bitmap place must not cost the group's inodes.
struct DescriptorPlace {
    const char* what;
    const char* field;
    // A pointer to member, so one loop can both test the block number and overwrite it in
    // whichever descriptor is at hand.
    uint64_t ExtGroupDescriptor::*block;
};
constexpr DescriptorPlace DESCRIPTOR_PLACES[] = {
    {"block bitmap", "bg_block_bitmap", &ExtGroupDescriptor::block_bitmap},
    {"inode bitmap", "bg_inode_bitmap", &ExtGroupDescriptor::inode_bitmap},
    {"inode table", "bg_inode_table", &ExtGroupDescriptor::inode_table},
};

// A place's key among a group's faults: 0 for the whole descriptor.
int place_key(uint64_t ExtGroupDescriptor::*place) {
    // Table order gives the keys 1, 2 and 3. A null member pointer equals no entry and falls
    // through to 0.
    for (size_t i = 0; i < std::size(DESCRIPTOR_PLACES); ++i)
        if (DESCRIPTOR_PLACES[i].block == place) return static_cast<int>(i) + 1;
    return 0;
}

// Why a place cannot be right: the inode table at block 0, or a bitmap or the inode
// table running past the volume's blocks. Places inside the volume but past a cut
// source are the source's shortage, not damage; a bitmap at block 0 says the group
// has none, which the allocation map answers for itself.
std::optional<std::string> place_fault(const DescriptorPlace& place, const ExtGroupDescriptor& d,
                                       const ExtSuperblock& sb) {
    const uint64_t block = d.*place.block;
    uint64_t blocks = 1;
    if (place.block == &ExtGroupDescriptor::inode_table) {
        // The product saturates, so absurd counts give a huge table instead of a small wrapped
        // one. For example, 8,192 inodes of 256 bytes are 2 MiB, or 512 blocks of 4,096 bytes; a
        // remainder adds one block.
        const uint64_t table_bytes = sat_mul(sb.inodes_per_group, sb.inode_size);
        blocks = table_bytes / sb.block_size + (table_bytes % sb.block_size != 0);
    }
    const std::string named =
        "puts its " + std::string(place.what) + " (" + place.field + ") at block " + std::to_string(block);
    if (block == 0) {
        if (blocks == 1) return std::nullopt;
        return named + ", where no group's metadata can lie";
    }
    // Subtracting avoids the overflow that block + blocks could have, and the first test keeps the
    // subtraction from going below zero. With 1,000 blocks in the volume, a 512-block table at
    // block 900 fails because only 100 remain.
    if (block < sb.blocks_count && blocks <= sb.blocks_count - block) return std::nullopt;
    return named + (blocks > 1 ? ", whose " + std::to_string(blocks) + " blocks run" : std::string(",")) +
           " past the volume's " + std::to_string(sb.blocks_count) + " blocks";
}

}  // namespace

ExtVolume::ExtVolume(ByteSource& source, const ExtSuperblock& sb, std::optional<uint64_t> source_bytes)
    : source_(source), sb_(sb), block_limit_(sb.blocks_count), inode_tables_(TABLE_WINDOW_BYTES, TABLE_WINDOWS) {
    // Division rounds down, so a partial block at the source's end counts as unreadable.
    if (source_bytes) block_limit_ = std::min(block_limit_, *source_bytes / sb.block_size);
    // Groups are counted from first_data_block, and a partly held last group still counts. With
    // 100,000 readable blocks, first block 0 and 32,768 blocks per group, 3 groups are full and
    // 1,696 blocks remain, giving 4.
    const uint64_t held = sat_sub(block_limit_, sb.first_data_block);
    group_limit_ = std::min(sb.group_count, held / sb.blocks_per_group + (held % sb.blocks_per_group != 0));
}

bool ExtVolume::read_block(uint64_t block, Bytes& out) {
    // With a known source length this test also keeps the byte offset below that length, so the
    // multiplication cannot wrap.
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
    // Notes past the sixteenth are only counted, so 20 of them come out as 16 texts and a closing
    // line for the other 4.
    if (notes_.size() < MAX_DESCRIPTOR_NOTES) notes_.push_back(std::move(text));
    else ++notes_left_out_;
}

std::vector<std::string> ExtVolume::take_notes() {
    std::vector<std::string> notes = std::move(notes_);
    if (notes_left_out_ != 0)
        notes.push_back(std::to_string(notes_left_out_) + " more ext group descriptors were damaged in the same way");
    // A moved-from vector has no specified content; clearing it makes it ready for new notes.
    notes_.clear();
    notes_left_out_ = 0;
    return notes;
}

std::optional<ExtGroupDescriptor> ExtVolume::descriptor(uint64_t group) {
    if (group >= sb_.group_count) return std::nullopt;
    // Failures are stored as empty values, so a bad group is neither read again nor noted twice.
    if (const auto it = descriptors_.find(group); it != descriptors_.end()) return it->second;
    const uint64_t offset = sb_.descriptor_offset(group);
    const std::optional<ExtGroupDescriptor> primary = read_descriptor_at(offset);
    const std::string named = "The ext group descriptor of group " + std::to_string(group) + " (byte " +
                              std::to_string(offset) + ") ";
    const std::optional<uint64_t> copy_at = sb_.descriptor_copy_offset(group);
    const std::string copy = copy_at ? "its backup copy (byte " + std::to_string(*copy_at) + ")" : std::string();
    // The outer optional says whether the copy was tried, the inner one whether it could be read.
    std::optional<std::optional<ExtGroupDescriptor>> backup;  // read once, when a place needs it
    const auto read_backup = [&]() -> const std::optional<ExtGroupDescriptor>& {
        if (!backup) backup = copy_at ? read_descriptor_at(*copy_at) : std::nullopt;
        return *backup;
    };

    // The copy is read here only when the primary is missing. Past this branch at least one of the
    // two exists, which the choice of `found` relies on.
    if (!primary && !read_backup()) {
        std::string what = named + "cannot be read; " +
                           (copy_at ? copy + " cannot be read either" : std::string("the volume keeps no backup copy of it"));
        note(what + "; the group's inodes and block bitmap cannot be read");
        descriptor_errors_.emplace(std::pair{group, place_key(nullptr)}, RecoveryError::io(std::move(what)));
        return descriptors_.emplace(group, std::nullopt).first->second;
    }
    ExtGroupDescriptor found = primary ? *primary : *read_backup();
    // The kernel keeps the flags up to date on the primary alone: an old copy may
    // still say the block bitmap was never written.
    if (!primary) {
        found.flags = static_cast<uint16_t>(found.flags & ~EXT_BG_BLOCK_UNINIT);
        note(named + "cannot be read; the scan takes " + copy);
    }
    for (const DescriptorPlace& place : DESCRIPTOR_PLACES) {
        const std::optional<std::string> fault = place_fault(place, found, sb_);
        if (!fault) continue;
        std::string what = named + (primary ? *fault : "cannot be read, and " + copy + " " + *fault);
        // When `found` already came from the copy there is no second source, so `other` stays
        // empty.
        const auto& other = primary ? read_backup() : std::optional<ExtGroupDescriptor>();
        if (other && !place_fault(place, *other, sb_)) {
            // Only this block number changes; the flags and the other places stay as they were in
            // `found`.
            found.*place.block = (*other).*place.block;
            note(what + "; the scan takes the " + place.what + " of " + copy);
            continue;
        }
        if (primary && !copy_at) {
            what += "; the volume keeps no backup copy of it";
        } else if (primary) {
            what.append("; ").append(copy);
            // The copy's place was tested above and found faulty, so place_fault has a text to
            // give here.
            if (other) what.append(" ").append(*place_fault(place, *other, sb_)).append(" too");
            else what.append(" cannot be read");
        }
        // Block 0: no place, which the readers of that place answer for.
        found.*place.block = 0;
        note(what + "; the group's " + place.what + " cannot be read");
        descriptor_errors_.emplace(std::pair{group, place_key(place.block)}, RecoveryError::unsupported_file_system(std::move(what)));
    }
    return descriptors_.emplace(group, found).first->second;
}

// Answers from what descriptor() recorded, so that must have run for the group first. A wholly
// unreadable descriptor is recorded under the null place alone.
bool ExtVolume::descriptor_damaged(uint64_t group, uint64_t ExtGroupDescriptor::*place) const {
    return descriptor_errors_.contains({group, place_key(place)});
}

RecoveryError ExtVolume::descriptor_error(uint64_t group, uint64_t ExtGroupDescriptor::*place) const {
    // The fault of the place itself wins over that of the whole descriptor.
    for (const auto key : {place_key(place), place_key(nullptr)})
        if (const auto it = descriptor_errors_.find({group, key}); it != descriptor_errors_.end()) return it->second;
    // Reached when nothing is recorded, so call this only after descriptor() failed for the group
    // or place; the text fits a number past the last group.
    return RecoveryError::unsupported_file_system("The ext volume has no group " + std::to_string(group) + ": its " +
                                  std::to_string(sb_.group_count) + " groups end before it");
}

std::optional<ByteView> SourceWindows::read(ByteSource& source, uint64_t region_start, uint64_t region_bytes,
                                            uint64_t within, size_t length) {
    uint64_t at = 0;
    if (window_bytes_ == 0 || within >= region_bytes || length > region_bytes - within ||
        !checked_add(region_start, within, at))
        return std::nullopt;
    // Windows start at fixed multiples: with 65,536-byte windows, byte 70,000 falls in window 1,
    // at 4,464 within it.
    const uint64_t index = within / window_bytes_;
    const uint64_t start = index * window_bytes_;
    ++clock_;
    Window* window = nullptr;
    // The region's length is part of the key because it decides where the last window is cut off.
    for (Window& w : windows_)
        if (w.region == region_start && w.region_bytes == region_bytes && w.index == index) window = &w;
    if (!window) {
        if (windows_.size() < capacity_) {
            window = &windows_.emplace_back();
        } else {
            // The least recently used window is refilled, which needs a capacity of at least one.
            window = &*std::min_element(windows_.begin(), windows_.end(),
                                        [](const Window& a, const Window& b) { return a.last_use < b.last_use; });
        }
        window->region = region_start;
        window->region_bytes = region_bytes;
        window->index = index;
        window->bytes.resize(static_cast<size_t>(std::min(window_bytes_, region_bytes - start)));
        // A failed window stays cached with no bytes, so later requests inside it skip the large
        // read and go straight to the small one.
        if (!source.read_exact(region_start + start, window->bytes)) window->bytes.clear();
    }
    window->last_use = clock_;
    const uint64_t in_window = within - start;
    // A range crossing the window's end fails this test too: 256 bytes at 65,500 would end at
    // 65,756, past 65,536, and are read alone.
    if (in_window + length <= window->bytes.size()) return ByteView(window->bytes.data() + in_window, length);
    // The window failed to read (it may reach past the source's end): the bytes alone.
    alone_.resize(length);
    if (!source.read_exact(at, alone_)) return std::nullopt;
    return ByteView(alone_);
}

std::optional<ByteView> ExtVolume::read_inode_table(uint64_t table, uint64_t table_bytes, uint64_t within,
                                                   size_t length) {
    uint64_t table_offset = 0;
    // Block 0, which descriptor() leaves for an unusable table, is not refused here; callers must
    // test for it first.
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
    // A failed read is handed on as an error instead of ending here, so the choice can still turn
    // to a backup superblock.
    if (!source.read_exact(EXT_SUPERBLOCK_START, bytes))
        return check_ext_superblock(source, fail(RecoveryError::io("the source did not give the bytes")), warnings);
    return check_ext_superblock(source, ByteView(bytes.data(), bytes.size()), warnings);
}

}  // namespace vtr
