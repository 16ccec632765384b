#include "ntfs/stream_pieces.h"

#include <algorithm>

#include "util/saturating.h"

namespace vtr {

namespace {

bool run_less(const DataRun& a, const DataRun& b) {
    if (a.vcn != b.vcn) return a.vcn < b.vcn;
    // An absent byte offset counts as the largest value, tying with a present 2^64 - 1.
    const uint64_t ao = a.byte_offset.value_or(U64_MAX);
    const uint64_t bo = b.byte_offset.value_or(U64_MAX);
    if (ao != bo) return ao < bo;
    return a.byte_len < b.byte_len;
}

bool same_run(const DataRun& a, const DataRun& b) {
    return a.vcn == b.vcn && a.byte_offset == b.byte_offset && a.byte_len == b.byte_len;
}

}  // namespace

void sort_data_runs(std::vector<DataRun>& runs) {
    if (runs.size() >= 2) std::stable_sort(runs.begin(), runs.end(), run_less);
}

NtfsAttribute merge_attribute_list_runs(std::string name, std::vector<NtfsAttribute> pieces) {
    NtfsAttribute merged;
    merged.name = std::move(name);
    for (NtfsAttribute& piece : pieces) {
        merged.runs.insert(merged.runs.end(), piece.runs.begin(), piece.runs.end());
        if (!merged.value && piece.value) merged.value = std::move(piece.value);
        merged.size = std::max(merged.size, piece.size);
    }
    sort_data_runs(merged.runs);
    merged.runs.erase(std::unique(merged.runs.begin(), merged.runs.end(), same_run), merged.runs.end());
    return merged;
}

std::vector<StreamExtent> tail_extents_of_stream(const NtfsBootSector& boot, const NtfsAttribute& stream,
                                                 uint64_t window_bytes) {
    std::vector<StreamExtent> extents;
    if (window_bytes == 0 || stream.runs.empty()) return extents;
    const uint64_t cluster = bytes_per_cluster(boot);
    // The stream's bytes end at its data size, not at the end of its allocation: a
    // journal Windows has just made holds its records at the front of a larger
    // allocation, and the clusters behind the data size hold nothing yet.
    uint64_t end = 0;
    for (const DataRun& run : stream.runs) end = std::max(end, sat_add(sat_mul(run.vcn, cluster), run.byte_len));
    if (stream.size != 0) end = std::min(end, stream.size);
    uint64_t remaining = window_bytes;
    for (size_t i = stream.runs.size(); i-- > 0;) {
        const DataRun& run = stream.runs[i];
        if (!run.byte_offset || run.byte_len == 0) continue;
        const uint64_t start = sat_mul(run.vcn, cluster);
        if (start >= end) continue;
        const uint64_t valid = std::min(run.byte_len, end - start);
        const uint64_t take = std::min(remaining, valid);
        const uint64_t skip = valid - take;
        extents.push_back({sat_add(start, skip), sat_add(*run.byte_offset, skip), take});
        remaining -= take;
        if (remaining == 0) break;
    }
    std::reverse(extents.begin(), extents.end());
    return extents;
}

void unmap_past_initialized_size(std::vector<DataRun>& runs, const MftRecord& record) {
    if (!record.data_sizes_known || record.is_compressed || record.data_initialized_size >= record.data_size) return;
    const uint64_t initialized = record.data_initialized_size;
    uint64_t position = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint64_t start = position;
        position = sat_add(position, runs[i].byte_len);
        if (position <= initialized || !runs[i].byte_offset) continue;
        if (start >= initialized) {
            runs[i].lcn.reset();
            runs[i].byte_offset.reset();
            continue;
        }
        // The run holds the initialized size: its bytes up to it stay where they are,
        // the rest (from the cluster that holds the boundary on) is unmapped.
        DataRun& head = runs[i];
        const uint64_t kept = initialized - start;
        const uint64_t cluster = head.clusters != 0 ? head.byte_len / head.clusters : 0;
        const uint64_t whole = cluster != 0 ? kept / cluster : 0;
        DataRun tail;
        tail.vcn = sat_add(head.vcn, whole);
        tail.clusters = head.clusters - whole;
        tail.byte_len = head.byte_len - kept;
        head.byte_len = kept;
        if (cluster != 0) head.clusters = kept / cluster + (kept % cluster != 0);
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        ++i;
    }
}

}  // namespace vtr
