/*
 * Maps FAT-style cluster numbers to byte offsets, reads cluster runs in bounded pieces, and plans
 * where a deleted file's data may lie when just its start cluster and size are known. The two
 * planners walk upward from the start cluster, ask a callback whether each cluster is free, and
 * build data runs through one shared helper. Both draw on a search budget owned by the caller, so
 * what one call spends is gone for the next.
 */
#include "fat/cluster_heap.h"

#include <algorithm>

#include "fat/fat_table.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t READ_PIECE_BYTES = 1 << 20;
// A deleted file scattered over more pieces than this is not worth following further.
constexpr size_t MAX_RUNS_PER_FILE = 65536;

// Extends the last run when the new cluster follows it on disk, or when both are sparse; otherwise
// opens a run whose vcn continues where the last one ended. A missing cluster means a sparse run,
// which gets no lcn or byte offset.
void append_data_run(std::vector<DataRun>& runs, const ClusterHeap& heap, std::optional<uint32_t> cluster,
                     uint64_t bytes) {
    if (!runs.empty()) {
        DataRun& last = runs.back();
        const bool both_sparse = !cluster && !last.lcn;
        const bool adjacent = cluster && last.lcn && *last.lcn + last.clusters == *cluster;
        if (both_sparse || adjacent) {
            last.clusters += 1;
            last.byte_len += bytes;
            return;
        }
    }
    DataRun run;
    run.vcn = runs.empty() ? 0 : runs.back().vcn + runs.back().clusters;
    if (cluster) {
        run.lcn = *cluster;
        run.byte_offset = heap.offset(*cluster);
    }
    run.clusters = 1;
    run.byte_len = bytes;
    runs.push_back(run);
}

}  // namespace

ClusterHeap cluster_heap_held_by(const ByteSource& source, uint64_t heap_offset, uint64_t bytes_per_cluster,
                                 uint32_t cluster_count) {
    ClusterHeap heap{heap_offset, bytes_per_cluster, cluster_count};
    // When the source cannot tell its length, the given count stands unbounded.
    if (const auto length = source.length())
        heap.cluster_count = static_cast<uint32_t>(bound_cluster_count(heap_offset, bytes_per_cluster, cluster_count, length));
    return heap;
}

// Cluster numbering starts at 2: with 4096-byte clusters, cluster 5 lies 12288 bytes past
// heap_offset. Saturating arithmetic keeps a huge product from wrapping round to a low offset.
uint64_t ClusterHeap::offset(uint32_t cluster) const {
    return sat_add(heap_offset, sat_mul(sat_sub(cluster, 2), bytes_per_cluster));
}

void append_cluster(std::vector<ClusterRun>& runs, uint32_t cluster) {
    // The sum is taken in 64 bits so a run ending at the top of the 32-bit range cannot wrap and
    // match cluster 0.
    if (!runs.empty() && runs.back().first + uint64_t{runs.back().count} == cluster) {
        ++runs.back().count;
        return;
    }
    runs.push_back({cluster, 1});
}

// Returns false only when a cluster could not be read; a stop asked for by `consume` counts as
// success. `consume` may get many clusters at once or, after a failed piece, one at a time.
bool read_cluster_runs(ByteSource& source, const ClusterHeap& heap, const std::vector<ClusterRun>& runs,
                       const std::function<bool(ByteView)>& consume) {
    if (heap.bytes_per_cluster == 0) return true;
    // 4096-byte clusters give 256 per piece; a cluster larger than a piece is still read whole.
    const uint64_t per_piece = std::max<uint64_t>(1, READ_PIECE_BYTES / heap.bytes_per_cluster);
    // A piece gathers the clusters of consecutive runs (a folder grown a cluster at a
    // time is scattered in one-cluster runs), each run's part read where it lies.
    std::vector<ClusterRun> piece;
    uint64_t piece_clusters = 0;
    Bytes buffer;
    // 1 to go on, 0 when `consume` stopped, -1 when a cluster could not be read.
    const auto flush = [&]() -> int {
        if (piece_clusters == 0) return 1;
        buffer.resize(piece_clusters * heap.bytes_per_cluster);
        bool whole = true;
        uint64_t at = 0;
        for (const ClusterRun& part : piece) {
            const uint64_t bytes = uint64_t{part.count} * heap.bytes_per_cluster;
            if (!source.read_exact(heap.offset(part.first), std::span<uint8_t>(buffer.data() + at, bytes))) {
                whole = false;
                break;
            }
            at += bytes;
        }
        // The piece is emptied before any return, while the retry below still needs its parts.
        std::vector<ClusterRun> parts = std::move(piece);
        piece.clear();
        piece_clusters = 0;
        if (whole) return consume(ByteView(buffer)) ? 1 : 0;
        // Keep every cluster before the first bad one.
        buffer.resize(heap.bytes_per_cluster);
        for (const ClusterRun& part : parts) {
            for (uint64_t k = 0; k < part.count; ++k) {
                if (!source.read_exact(heap.offset(static_cast<uint32_t>(part.first + k)), buffer)) return -1;
                if (!consume(ByteView(buffer))) return 0;
            }
        }
        return 1;
    };
    for (const ClusterRun& run : runs) {
        uint64_t done = 0;
        while (done < run.count) {
            const uint64_t count = std::min<uint64_t>(per_piece - piece_clusters, run.count - done);
            piece.push_back({static_cast<uint32_t>(run.first + done), static_cast<uint32_t>(count)});
            piece_clusters += count;
            done += count;
            if (piece_clusters == per_piece) {
                const int state = flush();
                if (state <= 0) return state == 0;
            }
        }
    }
    const int state = flush();
    return state >= 0;
}

// Bytes already in `out` count as read from `offset`. Growing step by step means a bogus `wanted`
// cannot force one huge allocation up front. If the third step of a 10 MiB read fails, `out` keeps
// the first 8 MiB.
bool read_growing(ByteSource& source, uint64_t offset, uint64_t wanted, Bytes& out) {
    constexpr uint64_t PIECE = 4 << 20;
    while (out.size() < wanted) {
        const uint64_t done = out.size();
        const uint64_t length = std::min(PIECE, wanted - done);
        out.resize(done + length);
        if (!source.read_exact(sat_add(offset, done), std::span<uint8_t>(out.data() + done, length))) {
            out.resize(done);
            return false;
        }
    }
    return true;
}

// Assumes the file skipped clusters that are in use now. With 4096-byte clusters, size 10000,
// start 5 and cluster 6 in use, the runs are cluster 5, then 7-8 holding 5904 bytes.
DeletedFileRuns plan_free_cluster_runs(const ClusterHeap& heap, uint32_t start, uint64_t size,
                                       const ClusterIsFree& is_free, uint64_t& search_budget) {
    DeletedFileRuns plan;
    if (heap.bytes_per_cluster == 0 || !heap.contains(start)) {
        plan.clipped = true;
        return plan;
    }
    plan.start_in_use = !is_free(start);
    uint64_t remaining = size;
    uint64_t cluster = start;
    while (remaining > 0) {
        if (!heap.contains(cluster) || search_budget == 0 || plan.runs.size() >= MAX_RUNS_PER_FILE) {
            plan.clipped = true;
            break;
        }
        // Clusters in use are charged too, which bounds the walk across a full stretch of heap.
        --search_budget;
        const auto c = static_cast<uint32_t>(cluster);
        ++cluster;
        if (!is_free(c)) continue;
        const uint64_t bytes = std::min(remaining, heap.bytes_per_cluster);
        append_data_run(plan.runs, heap, c, bytes);
        remaining -= bytes;
    }
    return plan;
}

// Assumes the file lay in one unbroken stretch. A cluster in use now still takes up its share of
// the size, but as a sparse run: in the example above, cluster 5, a 4096-byte hole, then cluster 7
// with 1808 bytes.
DeletedFileRuns plan_contiguous_runs(const ClusterHeap& heap, uint32_t start, uint64_t size,
                                     const ClusterIsFree& is_free, uint64_t& search_budget) {
    DeletedFileRuns plan;
    if (heap.bytes_per_cluster == 0 || !heap.contains(start)) {
        plan.clipped = true;
        return plan;
    }
    plan.start_in_use = !is_free(start);
    uint64_t remaining = size;
    uint64_t cluster = start;
    while (remaining > 0) {
        if (!heap.contains(cluster) || search_budget == 0 || plan.runs.size() >= MAX_RUNS_PER_FILE) {
            plan.clipped = true;
            break;
        }
        --search_budget;
        const auto c = static_cast<uint32_t>(cluster);
        ++cluster;
        const bool free = is_free(c);
        if (!free) plan.clusters_in_use = true;
        const uint64_t bytes = std::min(remaining, heap.bytes_per_cluster);
        append_data_run(plan.runs, heap, free ? std::optional<uint32_t>(c) : std::nullopt, bytes);
        remaining -= bytes;
    }
    return plan;
}

}  // namespace vtr
