/*
 * Reads FAT entries of all three widths and turns the links between them into runs of clusters.
 * The table is loaded once, only as far as the wanted clusters need, and chains are then followed
 * in memory. The caller owns the visited set, so chains followed with the same set also stop at
 * each other's clusters.
 */
#include "fat/fat_table.h"

#include <algorithm>

#include "util/saturating.h"

namespace vtr {

std::optional<uint32_t> read_fat_entry(ByteView table, FatType type, uint32_t n) {
    switch (type) {
        case FatType::Fat12: {
            // Two entries share three bytes, so entry n starts at byte n * 1.5 rounded down. Entry
            // 4 is the low 12 bits of the word at byte 6, entry 5 the high 12 bits of the word at
            // byte 7.
            const size_t offset = size_t{n} + n / 2;
            const auto word = table.le16(offset);
            if (!word) return std::nullopt;
            return (n & 1) ? uint32_t{*word} >> 4 : uint32_t{*word} & 0x0FFF;
        }
        case FatType::Fat16: {
            const auto word = table.le16(size_t{n} * 2);
            if (!word) return std::nullopt;
            return *word;
        }
        case FatType::Fat32: {
            const auto word = table.le32(size_t{n} * 4);
            if (!word) return std::nullopt;
            // The top four bits are reserved and not part of the cluster number; left in, they
            // would upset the end-of-chain comparison.
            return *word & 0x0FFFFFFF;
        }
    }
    return std::nullopt;
}

uint64_t fat_bytes_for_entries(FatType type, uint64_t entries) {
    switch (type) {
        // Rounds up to whole bytes: 3 entries take 4.5 bytes, so 5.
        case FatType::Fat12: return sat_mul(entries, 3) / 2 + (sat_mul(entries, 3) % 2);
        case FatType::Fat16: return sat_mul(entries, 2);
        case FatType::Fat32: return sat_mul(entries, 4);
    }
    return 0;
}

bool fat_value_ends_chain(FatType type, uint32_t next) {
    // Free (0) and reserved (1) values name no data cluster, so they end a chain as well.
    if (next < 2) return true;
    switch (type) {
        case FatType::Fat12: return next >= 0xFF8;
        case FatType::Fat16: return next >= 0xFFF8;
        case FatType::Fat32: return next >= 0x0FFFFFF8;
    }
    return true;
}

uint64_t bound_cluster_count(uint64_t start, uint64_t unit, uint64_t count, std::optional<uint64_t> limit) {
    if (unit == 0 || count == 0) return 0;
    uint64_t end = sat_add(start, sat_mul(unit, count));
    if (limit) end = std::min(end, *limit);
    if (end <= start) return 0;
    const uint64_t span = end - start;
    // A cluster cut by the limit still counts, as it begins below it: start 100, unit 8, count 10
    // and limit 120 leave a span of 20, so 3 clusters.
    return std::min(count, span / unit + (span % unit != 0 ? 1 : 0));
}

FatTable load_fat_table(ByteSource& source, const FatBootInfo& boot, uint64_t cluster_limit) {
    FatTable table;
    table.type = boot.fat_type;
    // Entries 0 and 1 come before the first data cluster's, hence the 2 added.
    const uint64_t wanted = std::min(fat_bytes_for_entries(boot.fat_type, sat_add(cluster_limit, 2)),
                                     sat_mul(boot.fat_size, boot.bytes_per_sector));
    table.complete = read_growing(source, boot.fat_offset(), wanted, table.bytes);
    return table;
}

ChainClusters follow_fat_chain(const FatTable& table, const ClusterHeap& heap, uint32_t first,
                               VisitedClusters& visited, uint64_t max_clusters) {
    ChainClusters chain;
    uint32_t cluster = first;
    uint64_t taken = 0;
    while (heap.contains(cluster) && visited.visit(cluster)) {
        // Tested only once a further usable cluster is found, so a chain of exactly max_clusters
        // is not marked as cut.
        if (taken == max_clusters) {
            chain.cut = true;
            break;
        }
        append_cluster(chain.runs, cluster);
        ++taken;
        const auto next = table.entry(cluster);
        if (!next || fat_value_ends_chain(table.type, *next)) break;
        cluster = *next;
    }
    return chain;
}

}  // namespace vtr
