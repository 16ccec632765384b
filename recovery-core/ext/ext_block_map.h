#pragma once
// An inode's block map (extent tree or direct and indirect pointers) as extents
// that keep their logical position, and the data runs built from it: holes and
// uninitialised extents are sparse runs, which read as zeros.
#include <cstdint>
#include <optional>
#include <vector>

#include "ext/ext_inode.h"
#include "ext/ext_volume.h"
#include "records/candidate.h"

namespace vtr {

struct ExtExtent {
    uint64_t logical = 0;   // first block within the file
    uint64_t physical = 0;  // first block on the volume
    uint64_t count = 0;
    bool unwritten = false;  // allocated but never written: reads as zeros
    bool operator==(const ExtExtent&) const = default;
};

// Blocks a file of `size` bytes can use: the map is never taken further.
uint64_t ext_blocks_for_size(uint64_t size, uint64_t block_size);

// The extents of the inode's first `max_blocks` logical blocks, in logical order,
// each inside the volume. Pointers outside the volume are holes; every extent-tree
// node and indirect block is read at most once, so loops end. Nothing when a node
// or indirect block the map needs cannot be read or is malformed, or when the
// inode keeps its data inline.
std::optional<std::vector<ExtExtent>> map_ext_inode_blocks(ExtVolume& volume, const ExtInode& inode,
                                                            uint64_t max_blocks);

// Runs covering `size` bytes: data extents as mapped runs, holes and unwritten
// extents as sparse runs. Empty when no extent holds data.
std::vector<DataRun> ext_data_runs(const std::vector<ExtExtent>& extents, uint64_t size, uint64_t block_size);

}  // namespace vtr
