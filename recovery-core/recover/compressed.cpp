/*
 * Rebuilds the plain bytes of an NTFS-compressed stream, either into a recovery output or into
 * memory. Both entry points wrap their destination in a UnitSink and run decompress_stream, which
 * takes its sizes from compression_geometry, maps each unit's clusters to volume offsets and lets
 * emit_unit choose between zeros, a straight copy and LZNT1. Sinks append, so units have to be
 * emitted in file order and at full length. A unit that does not decompress becomes zeros and is
 * counted in a warning, while a read or write error ends the stream.
 */
#include "recover/compressed.h"

#include <algorithm>

#include "ntfs/lznt1.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Where a unit's bytes go: the recovery output or a preview buffer.
class UnitSink {
public:
    virtual ~UnitSink() = default;
    // Each call continues where the previous one ended and no position is passed, so a caller must
    // send zeros for a gap rather than skip it.
    virtual Result<void> extent(VolumeReader& reader, uint64_t offset, uint64_t length) = 0;
    virtual Result<void> bytes(ByteView bytes) = 0;
    virtual Result<void> zeros(uint64_t count) = 0;
};

class OutputSink final : public UnitSink {
public:
    explicit OutputSink(RecoveryOutput& output) : output_(output) {}
    Result<void> extent(VolumeReader& reader, uint64_t offset, uint64_t length) override {
        TRY(write_volume_extent(reader, output_, offset, length));
        return {};
    }
    Result<void> bytes(ByteView bytes) override { return write_all_hashed(output_, bytes); }
    Result<void> zeros(uint64_t count) override {
        TRY(write_zero_fill(output_, count));
        return {};
    }

private:
    RecoveryOutput& output_;
};

// Appends after whatever the list already holds. It serves previews and also gathers a unit's
// stored clusters in emit_unit.
class BufferSink final : public UnitSink {
public:
    explicit BufferSink(Bytes& destination) : destination_(destination) {}
    Result<void> extent(VolumeReader& reader, uint64_t offset, uint64_t length) override {
        const size_t start = destination_.size();
        destination_.resize(start + static_cast<size_t>(length));
        auto read = read_volume_at(reader, offset, std::span<uint8_t>(destination_.data() + start, length));
        // Drops the space added for a failed read, so its filler bytes cannot be taken for data.
        if (!read) destination_.resize(start);
        return read;
    }
    Result<void> bytes(ByteView bytes) override {
        destination_.insert(destination_.end(), bytes.begin(), bytes.end());
        return {};
    }
    Result<void> zeros(uint64_t count) override {
        destination_.resize(destination_.size() + static_cast<size_t>(count), 0);
        return {};
    }

private:
    Bytes& destination_;
};

RecoveryError unusable_runs(const RecoverableFile& candidate) {
    return RecoveryError::recovery_failed(candidate.path + " has no usable data runs for decompression");
}

// Runs in ascending, non-overlapping vcn order (what every sound record holds) can
// be searched from a cursor; anything else falls back to the first-match scan.
bool runs_are_ordered(const std::vector<DataRun>& runs) {
    uint64_t next_vcn = 0;
    for (const auto& run : runs) {
        // Gaps and runs that touch are fine: starts 0 and 4 pass when the first run has 4
        // clusters, but 0 and 3 overlap and fail.
        if (run.vcn < next_vcn) return false;
        next_vcn = sat_add(run.vcn, run.clusters);
    }
    return true;
}

// Needs k at or after run.vcn, or the subtraction wraps. For a run at vcn 16 and byte 1048576 with
// 4096-byte clusters, k = 18 gives 1056768. A run without an offset gives an unallocated entry.
ClusterEntry entry_from_run(const DataRun& run, uint64_t k, uint64_t bytes_per_cluster) {
    if (!run.byte_offset) return {};
    return {true, sat_add(*run.byte_offset, sat_mul(k - run.vcn, bytes_per_cluster))};
}

bool run_covers(const DataRun& run, uint64_t k) { return run.vcn <= k && k < sat_add(run.vcn, run.clusters); }

// Emits the allocated clusters [from, to) of a unit, joining neighbours on the
// volume into one extent, at most `length` bytes in all.
Result<void> emit_clusters(VolumeReader& reader, UnitSink& sink, const std::vector<ClusterEntry>& entries,
                           size_t from, size_t to, uint64_t bytes_per_cluster, uint64_t length) {
    uint64_t left = length;
    size_t i = from;
    while (i < to && left > 0) {
        // The entries in the range must be allocated, because the offset of an unallocated one
        // means nothing.
        const uint64_t start = entries[i].offset;
        uint64_t span = 0;
        size_t j = i;
        // With span at 0 the first entry matches itself, so j moves past i and the outer loop
        // advances. Offsets 8192, 12288 and 40960 with 4096-byte clusters become one extent of
        // 8192 bytes and one of 4096.
        while (j < to && span < left && entries[j].offset == sat_add(start, span)) {
            span = sat_add(span, bytes_per_cluster);
            ++j;
        }
        // Cuts the last cluster to what is wanted: with 5000 bytes left and a span of 8192, 5000
        // are taken.
        const uint64_t take = std::min(span, left);
        TRY(sink.extent(reader, start, take));
        left -= take;
        i = j;
    }
    return {};
}

struct UnitOutcome {
    uint64_t emitted = 0;
    bool decompression_failed = false;
};

// The pattern of allocated and sparse clusters alone tells how the unit is stored. stored is
// scratch space the caller passes in again for each unit, which saves allocating it anew.
Result<UnitOutcome> emit_unit(VolumeReader& reader, UnitSink& sink, const std::vector<ClusterEntry>& entries,
                              uint64_t bytes_per_cluster, uint64_t unit_length, Bytes& stored) {
    const size_t allocated_prefix = static_cast<size_t>(
        std::find_if(entries.begin(), entries.end(), [](const ClusterEntry& e) { return !e.allocated; }) -
        entries.begin());
    const bool any_allocated =
        std::any_of(entries.begin(), entries.end(), [](const ClusterEntry& e) { return e.allocated; });

    if (!any_allocated) {
        TRY(sink.zeros(unit_length));
        return UnitOutcome{unit_length, false};
    }
    // No sparse cluster means compression saved nothing and the unit is stored plain. The copy
    // stops at unit_length, which is shorter than the unit at the end of the stream.
    if (allocated_prefix == entries.size()) {
        const uint64_t length = std::min(unit_length, sat_mul(entries.size(), bytes_per_cluster));
        TRY(emit_clusters(reader, sink, entries, 0, entries.size(), bytes_per_cluster, length));
        return UnitOutcome{length, false};
    }

    // Compressed: the allocated clusters before the first sparse one hold the data.
    stored.clear();
    BufferSink into_stored(stored);
    // The runs give the compressed data's size only in whole clusters, so all of them are read: 5
    // allocated clusters of 4096 bytes make 20480, whatever unit_length is.
    TRY(emit_clusters(reader, into_stored, entries, 0, allocated_prefix, bytes_per_cluster,
                      sat_mul(allocated_prefix, bytes_per_cluster)));
    auto plain = lznt1_decompress(ByteView(stored), unit_length);
    if (!plain) {
        // Zeros of the full length keep the units that follow at their right place in the file.
        TRY(sink.zeros(unit_length));
        return UnitOutcome{unit_length, true};
    }
    // The cap keeps the subtraction below from wrapping. If 60000 bytes come out of a 65536-byte
    // unit, 5536 zeros complete it.
    const uint64_t produced = std::min<uint64_t>(plain->size(), unit_length);
    TRY(sink.bytes(ByteView(plain->data(), static_cast<size_t>(produced))));
    TRY(sink.zeros(unit_length - produced));
    return UnitOutcome{unit_length, false};
}

Result<uint64_t> decompress_stream(VolumeReader& reader, const RecoverableFile& candidate, uint64_t requested,
                                   std::vector<std::string>& warnings, UnitSink& sink) {
    const CompressionGeometry geometry = TRY(compression_geometry(candidate));
    const uint64_t limit = std::min(candidate.size, requested);
    uint64_t produced = 0;
    uint64_t first_cluster = 0;
    uint64_t failures = 0;
    Bytes stored;
    while (produced < limit) {
        const uint64_t unit_length = std::min(limit - produced, geometry.unit);
        // Maps the whole unit even when little of it is wanted, since emit_unit needs its sparse
        // clusters to recognise compression. For 150000 bytes in units of 65536 with 4096-byte
        // clusters, the passes start at clusters 0, 16 and 32 and emit 65536, 65536 and 18928
        // bytes.
        const auto entries = map_unit_clusters(candidate, geometry.bytes_per_cluster, first_cluster,
                                               sat_add(first_cluster, geometry.clusters_per_unit));
        const UnitOutcome unit =
            TRY(emit_unit(reader, sink, entries, geometry.bytes_per_cluster, unit_length, stored));
        if (unit.decompression_failed) ++failures;
        produced += unit.emitted;
        first_cluster = sat_add(first_cluster, geometry.clusters_per_unit);
    }
    if (failures > 0)
        warnings.push_back("LZNT1 decompression failed for " + std::to_string(failures) +
                           " compression unit(s); filled with zero bytes");
    // Zero-filled units are included in this count, so only the warning tells that some were lost.
    return produced;
}

}  // namespace

Result<CompressionGeometry> compression_geometry(const RecoverableFile& candidate) {
    if (!candidate.compression_unit || *candidate.compression_unit == 0)
        return fail(RecoveryError::recovery_failed(candidate.path + " has no compression unit metadata"));
    const uint64_t unit = *candidate.compression_unit;
    auto usable = std::find_if(candidate.data_runs.begin(), candidate.data_runs.end(),
                               [](const DataRun& r) { return r.clusters > 0 && r.byte_len > 0; });
    if (usable == candidate.data_runs.end() || usable->byte_len < usable->clusters) return fail(unusable_runs(candidate));
    // The cluster size is derived from the first run that has both clusters and bytes: 65536 bytes
    // over 16 clusters give 4096.
    const uint64_t bytes_per_cluster = usable->byte_len / usable->clusters;
    if (bytes_per_cluster < MIN_CLUSTER_BYTES || bytes_per_cluster > MAX_CLUSTER_BYTES)
        return fail(unusable_runs(candidate));
    // Below a sector a unit is no NTFS value, and each unit costs a read and a write
    // of its own: a one-byte unit would take hours over a large file.
    if (unit < MIN_CLUSTER_BYTES || unit > MAX_COMPRESSION_UNIT_BYTES)
        return fail(RecoveryError::recovery_failed(candidate.path + " has an implausible compression unit of " +
                                                   std::to_string(unit) + " bytes"));
    // A unit smaller than a cluster would divide to 0, and decompress_stream would then never move
    // on to the next cluster.
    return CompressionGeometry{unit, bytes_per_cluster, std::max<uint64_t>(1, unit / bytes_per_cluster)};
}

std::vector<ClusterEntry> map_unit_clusters(const RecoverableFile& candidate, uint64_t bytes_per_cluster,
                                            uint64_t first, uint64_t end) {
    std::vector<ClusterEntry> entries;
    if (end <= first) return entries;
    // Caps the reservation at 32768 entries, so a huge range cannot claim memory up front; the
    // list still grows if it needs more.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(end - first, MAX_COMPRESSION_UNIT_BYTES / MIN_CLUSTER_BYTES)));
    const auto& runs = candidate.data_runs;
    if (runs_are_ordered(runs)) {
        auto it = std::upper_bound(runs.begin(), runs.end(), first,
                                   [](uint64_t k, const DataRun& r) { return k < r.vcn; });
        // Steps back to the last run that starts at or before first. With runs starting at 0, 16
        // and 40 and first at 20, the search stops at the third run and the cursor starts on the
        // second.
        size_t index = it == runs.begin() ? 0 : static_cast<size_t>(it - runs.begin()) - 1;
        for (uint64_t k = first; k < end; ++k) {
            while (index < runs.size() && sat_add(runs[index].vcn, runs[index].clusters) <= k) ++index;
            if (index < runs.size() && run_covers(runs[index], k))
                entries.push_back(entry_from_run(runs[index], k, bytes_per_cluster));
            else
                entries.push_back({});
        }
        return entries;
    }
    for (uint64_t k = first; k < end; ++k) {
        // Overlapping runs are settled by list order, and the search restarts for each cluster.
        // Both branches must agree for ordered runs.
        auto run = std::find_if(runs.begin(), runs.end(), [k](const DataRun& r) { return run_covers(r, k); });
        entries.push_back(run == runs.end() ? ClusterEntry{} : entry_from_run(*run, k, bytes_per_cluster));
    }
    return entries;
}

Result<uint64_t> recover_compressed_file(VolumeReader& reader, const RecoverableFile& candidate, uint64_t requested,
                                         std::vector<std::string>& warnings, RecoveryOutput& output) {
    OutputSink sink(output);
    return decompress_stream(reader, candidate, requested, warnings, sink);
}

// After an error, destination keeps the bytes of the units and extents already appended, so a
// caller that wants all or nothing has to cut it back itself.
Result<uint64_t> read_compressed_stream(VolumeReader& reader, const RecoverableFile& candidate, uint64_t requested,
                                        std::vector<std::string>& warnings, Bytes& destination) {
    BufferSink sink(destination);
    return decompress_stream(reader, candidate, requested, warnings, sink);
}

}  // namespace vtr
