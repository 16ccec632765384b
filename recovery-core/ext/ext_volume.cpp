#include "ext/ext_volume.h"

#include <algorithm>
#include <array>

namespace vtr {

ExtVolume::ExtVolume(ByteSource& source, const ExtSuperblock& sb, std::optional<uint64_t> source_bytes)
    : source_(source), sb_(sb), block_limit_(sb.blocks_count) {
    if (source_bytes) block_limit_ = std::min(block_limit_, *source_bytes / sb.block_size);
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

Result<ExtSuperblock> read_ext_superblock(ByteSource& source) {
    std::array<uint8_t, EXT_SUPERBLOCK_BYTES> bytes{};
    if (!source.read_exact(EXT_SUPERBLOCK_START, bytes))
        return fail(RecoveryError::io("cannot read the ext superblock"));
    return parse_ext_superblock(ByteView(bytes.data(), bytes.size()));
}

}  // namespace vtr
