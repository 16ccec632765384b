#pragma once
// NTFS-compressed streams: a sequence of compression units, each stored as plain
// clusters, as LZNT1-compressed clusters followed by sparse ones, or as sparse
// clusters only. The bytes come back one unit at a time, so memory stays at one
// unit whatever the file's size.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "recover/output_file.h"
#include "util/result.h"

namespace vtr {

// NTFS clusters lie between one sector and 2 MiB; a unit holds at most 256 clusters
// of the sizes NTFS compresses, and never less than a sector. Values outside come
// from damaged records or edited session files and would only cost memory or time.
inline constexpr uint64_t MIN_CLUSTER_BYTES = 512;
inline constexpr uint64_t MAX_CLUSTER_BYTES = 2 << 20;
inline constexpr uint64_t MAX_COMPRESSION_UNIT_BYTES = 16 << 20;

struct CompressionGeometry {
    uint64_t unit = 0;               // bytes per compression unit
    uint64_t bytes_per_cluster = 0;
    uint64_t clusters_per_unit = 0;  // at least 1
};

// The unit and cluster sizes a compressed candidate is read with, or the error that
// makes it unreadable.
Result<CompressionGeometry> compression_geometry(const RecoverableFile& candidate);

struct ClusterEntry {
    bool allocated = false;
    uint64_t offset = 0;  // volume byte offset; meaningful only when allocated
    bool operator==(const ClusterEntry&) const = default;
};

// Where each cluster index from first up to (not including) end lies: the first
// run in list order that covers it decides; an index no run covers is unallocated.
std::vector<ClusterEntry> map_unit_clusters(const RecoverableFile& candidate, uint64_t bytes_per_cluster,
                                            uint64_t first, uint64_t end);

// Writes the plain bytes, up to min(size, requested), into a recovery output.
Result<uint64_t> recover_compressed_file(VolumeReader& reader, const RecoverableFile& candidate, uint64_t requested,
                                         std::vector<std::string>& warnings, RecoveryOutput& output);

// Appends the plain bytes, up to min(size, requested), to a byte list.
Result<uint64_t> read_compressed_stream(VolumeReader& reader, const RecoverableFile& candidate, uint64_t requested,
                                        std::vector<std::string>& warnings, Bytes& destination);

}  // namespace vtr
