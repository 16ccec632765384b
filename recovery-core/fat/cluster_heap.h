#pragma once
// What the FAT and exFAT walks share about clusters: where a cluster lies, reading
// a directory's clusters in pieces, and the runs of a deleted file whose chain is
// gone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "records/ntfs_summary.h"
#include "util/byte_view.h"

namespace vtr {

// The data area: cluster c (2 <= c <= cluster_count + 1) begins at
// heap_offset + (c - 2) x bytes_per_cluster.
struct ClusterHeap {
    uint64_t heap_offset = 0;
    uint64_t bytes_per_cluster = 0;
    uint32_t cluster_count = 0;

    bool contains(uint64_t cluster) const { return cluster >= 2 && cluster - 2 < cluster_count; }
    uint64_t offset(uint32_t cluster) const;
    uint32_t last_cluster() const { return cluster_count + 1; }
};

// The heap a boot sector declares, cut to the clusters that begin inside the source
// when its length is known: clusters past its end cannot be read, and every map
// sized by the heap (the visited bits above all) then costs what the source holds,
// not what a damaged count claims.
ClusterHeap cluster_heap_held_by(const ByteSource& source, uint64_t heap_offset, uint64_t bytes_per_cluster,
                                 uint32_t cluster_count);

struct ClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

// Appends one cluster, merging it into the last run when it follows it.
void append_cluster(std::vector<ClusterRun>& runs, uint32_t cluster);

// Whether a cluster is free now (its FAT entry 0, its bitmap bit clear).
using ClusterIsFree = std::function<bool(uint32_t)>;

// One bit per cluster of the heap: which clusters a walk has already read, so each
// is decoded once whatever links to it.
class VisitedClusters {
public:
    explicit VisitedClusters(uint32_t cluster_count) : bits_(cluster_count) {}
    // True when the cluster was not yet visited (it is now); false for a cluster
    // already visited or outside the heap.
    bool visit(uint32_t cluster) {
        if (cluster < 2 || cluster - 2 >= bits_.size() || bits_[cluster - 2]) return false;
        bits_[cluster - 2] = true;
        return true;
    }
    bool seen(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < bits_.size() && bits_[cluster - 2]; }

private:
    std::vector<bool> bits_;
};

// Reads the runs in order, handing the bytes to `consume` in pieces of whole
// clusters (at most about 1 MiB each). A piece that fails to read is retried
// cluster by cluster, so what precedes a bad cluster is still handed over; reading
// stops at the first cluster that cannot be read, or when `consume` returns false.
// Returns false when a cluster could not be read.
bool read_cluster_runs(ByteSource& source, const ClusterHeap& heap, const std::vector<ClusterRun>& runs,
                       const std::function<bool(ByteView)>& consume);

// Appends the bytes at `offset` to `out` until `wanted` bytes are there, a piece at a
// time, so the buffer grows only with what the source really holds. False when a
// read failed first (what was read before it stays).
bool read_growing(ByteSource& source, uint64_t offset, uint64_t wanted, Bytes& out);

// The runs of a deleted file whose chain is gone.
struct DeletedFileRuns {
    std::vector<DataRun> runs;
    bool start_in_use = false;   // the start cluster belongs to something else now
    bool clusters_in_use = false;  // contiguous layout: some of its clusters are in use now
    bool clipped = false;        // the heap (or the search bound) ended before the size was covered
};

// The file was written wherever the FAT had room, so its clusters are the clusters
// free now from the start cluster on; allocated ones belong to other files and are
// skipped. `search_budget` bounds the clusters looked at over a whole walk.
DeletedFileRuns plan_free_cluster_runs(const ClusterHeap& heap, uint32_t start, uint64_t size,
                                       const ClusterIsFree& is_free, uint64_t& search_budget);

// The file was contiguous (exFAT NoFatChain): its clusters follow the start cluster.
// Those in use now hold another file's bytes and become sparse runs (zeros).
DeletedFileRuns plan_contiguous_runs(const ClusterHeap& heap, uint32_t start, uint64_t size,
                                     const ClusterIsFree& is_free, uint64_t& search_budget);

// Clusters a whole walk may look at while planning deleted files' runs.
inline constexpr uint64_t RUN_SEARCH_BUDGET = uint64_t{1} << 26;

}  // namespace vtr
