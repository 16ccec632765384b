#pragma once
// One ext volume as the readers see it: the checked superblock, the byte source,
// the blocks that can really be read (the block count clamped to the source's
// length), and the group descriptors, each read once.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "disk/byte_source.h"
#include "disk/layouts/ext_superblock.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

class ExtVolume {
public:
    // `source_bytes`: the readable length of the file system when known; blocks at
    // or past it count as outside the volume.
    ExtVolume(ByteSource& source, const ExtSuperblock& sb, std::optional<uint64_t> source_bytes);

    const ExtSuperblock& sb() const { return sb_; }
    uint64_t block_size() const { return sb_.block_size; }
    // Blocks below this number exist and can be read.
    uint64_t block_limit() const { return block_limit_; }
    bool valid_block(uint64_t block) const { return block != 0 && block < block_limit_; }

    bool read(uint64_t offset, std::span<uint8_t> out) { return source_.read_exact(offset, out); }
    // A whole block into `out` (resized to the block size); false outside the volume
    // or when the read fails.
    bool read_block(uint64_t block, Bytes& out);

    // Group g's descriptor; nothing past the last group or when it cannot be read.
    std::optional<ExtGroupDescriptor> descriptor(uint64_t group);

private:
    ByteSource& source_;
    ExtSuperblock sb_;
    uint64_t block_limit_ = 0;
    std::unordered_map<uint64_t, std::optional<ExtGroupDescriptor>> descriptors_;
};

// Reads and checks the superblock at byte 1,024 of the source.
Result<ExtSuperblock> read_ext_superblock(ByteSource& source);

}  // namespace vtr
