#pragma once
// The file allocation table: entry decoding for the three FAT widths, the first FAT
// loaded into memory, and cluster chains followed through it.
#include <cstdint>
#include <optional>
#include <vector>

#include "disk/byte_source.h"
#include "disk/layouts/fat_boot_sector.h"
#include "fat/cluster_heap.h"
#include "util/byte_view.h"

namespace vtr {

// Entry n of a FAT held in `table`; nothing when its bytes are not all inside it.
// FAT32 entries drop their top four bits.
std::optional<uint32_t> read_fat_entry(ByteView table, FatType type, uint32_t n);

// Bytes of FAT that hold entries 0 .. entries - 1 (saturating).
uint64_t fat_bytes_for_entries(FatType type, uint64_t entries);

// True when `next` ends a chain of this type (below 2, or an end-of-chain mark).
bool fat_value_ends_chain(FatType type, uint32_t next);

// How many leading units of a region (start, unit, count) begin below the limit;
// no limit: all of them.
uint64_t bound_cluster_count(uint64_t start, uint64_t unit, uint64_t count, std::optional<uint64_t> limit);

// The first FAT, read as far as it can be (entries for clusters up to
// `cluster_limit` + 1). The buffer grows with what was actually read, so a hostile
// FAT size on a small image allocates nothing big.
struct FatTable {
    Bytes bytes;
    FatType type = FatType::Fat12;
    bool complete = false;  // every wanted entry was read

    std::optional<uint32_t> entry(uint32_t n) const { return read_fat_entry(ByteView(bytes), type, n); }
    // Free: the entry reads 0. An entry that could not be read counts as in use.
    bool is_free(uint32_t cluster) const {
        const auto value = entry(cluster);
        return value && *value == 0;
    }
};

FatTable load_fat_table(ByteSource& source, const FatBootInfo& boot, uint64_t cluster_limit);

// The clusters of the chain from `first`, in order, as runs: it ends at an
// end-of-chain mark, a value outside the heap, an unreadable entry, a cluster the
// walk already visited, or after `max_clusters` (then `cut` is set).
struct ChainClusters {
    std::vector<ClusterRun> runs;
    bool cut = false;
};
ChainClusters follow_fat_chain(const FatTable& table, const ClusterHeap& heap, uint32_t first,
                               VisitedClusters& visited, uint64_t max_clusters);

}  // namespace vtr
