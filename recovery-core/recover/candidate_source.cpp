/*
 * Picks the one place a candidate's bytes are read from and tests that choice against the size of
 * the source. choose_byte_source returns the first place that applies, with a path or an open
 * descriptor for a cached copy. check_within_source then compares the candidate's volume offsets
 * with the readable length. Give it the kind chosen for the same candidate, since its RawRange
 * case reads raw_offset and raw_length without testing that they are set. Nothing here keeps state
 * between calls.
 */
#include "recover/candidate_source.h"

#include <sys/stat.h>

#include <algorithm>

#include "recover/compressed.h"
#include "recover/rooted_copy.h"
#include "util/saturating.h"

namespace vtr {
namespace {

RecoveryError past_source_end(const RecoverableFile& candidate) {
    return RecoveryError::recovery_failed(candidate.path + " has data past the end of the source");
}

RecoveryError larger_than_source(const RecoverableFile& candidate, uint64_t output, uint64_t readable) {
    return RecoveryError::recovery_failed(candidate.path + " claims " + std::to_string(output) +
                                          " bytes, more than a source of " + std::to_string(readable) +
                                          " bytes can hold");
}

// A sum that does not fit in 64 bits counts as outside. With 1000 readable bytes, offset 900 fits
// with length 100 and fails with 101.
bool extent_fits(uint64_t offset, uint64_t length, uint64_t readable) {
    uint64_t end = 0;
    return checked_add(offset, length, end) && end <= readable;
}

// Follows the runs only as far as the file size needs them: for a size of 10000 and two runs of
// 8192 bytes, the second is tested for its first 1808 bytes. Runs after that point are not looked
// at.
Result<void> check_plain_runs(const RecoverableFile& candidate, uint64_t readable) {
    uint64_t remaining = candidate.size;
    uint64_t output = 0;
    for (const auto& run : candidate.data_runs) {
        const uint64_t length = std::min(remaining, run.byte_len);
        if (run.byte_offset && !extent_fits(*run.byte_offset, length, readable)) return fail(past_source_end(candidate));
        output = sat_add(output, length);
        if (run.byte_len >= remaining) break;
        remaining -= length;
    }
    // Runs without an offset and runs that repeat an extent can pass the test above one by one, so
    // their sum is compared here.
    if (output > readable) return fail(larger_than_source(candidate, output, readable));
    return {};
}

// A unit that holds data occupies at least one cluster of the source, so a
// compressed stream yields at most clusters-per-unit times the source's length.
Result<void> check_compressed_runs(const RecoverableFile& candidate, uint64_t readable) {
    auto geometry = compression_geometry(candidate);
    if (!geometry) return {};  // the decompression reports it with its own text
    const uint64_t most = sat_mul(readable, geometry->clusters_per_unit);
    if (candidate.size > most) return fail(larger_than_source(candidate, candidate.size, readable));
    const uint64_t bpc = geometry->bytes_per_cluster;
    // Rounds up without adding to the size first, which could overflow: 10000 bytes in 4096-byte
    // clusters give 2 + 1 = 3.
    const uint64_t vcn_end = candidate.size / bpc + (candidate.size % bpc != 0);
    for (const auto& run : candidate.data_runs) {
        // Skipping runs that start at or past vcn_end also keeps the subtraction below from
        // wrapping.
        if (!run.byte_offset || run.vcn >= vcn_end) continue;
        const uint64_t used = std::min(run.clusters, vcn_end - run.vcn);
        if (!extent_fits(*run.byte_offset, sat_mul(used, bpc), readable)) return fail(past_source_end(candidate));
    }
    return {};
}

// Snapshot and historical copies hold no bytes of their own: only the copy found
// by this run can be read. (Thumbnails carry theirs and read from anywhere.)
bool is_mounted_copy_without_bytes(const RecoverableFile& candidate) {
    return (candidate.source == DiscoverySource::ShadowCopy || candidate.source == DiscoverySource::AppArtifact) &&
           !candidate.resident_data;
}

}  // namespace

std::optional<std::string> find_cached_copy(const RecoverableFile& candidate) {
    if (!candidate.cached_copy_path || candidate.cached_copy_root) return std::nullopt;
    struct stat st {};
    if (::lstat(candidate.cached_copy_path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return candidate.cached_copy_path;
}

std::string cached_copy_note(const RecoverableFile& candidate) {
    if (candidate.cached_copy_root) return candidate.cached_copy_root->note;
    // The match depends on this exact wording; if the note is ever worded differently, the copy is
    // reported as a snapshot.
    for (const auto& note : candidate.notes)
        if (note.find("Verified existing same-name copy") != std::string::npos)
            return "recovered from verified existing fallback copy";
    return "recovered from scan-time snapshot cache";
}

std::vector<std::string> notes_for_source(const RecoverableFile& candidate, CandidateSource kind) {
    // The snapshot cache ends its note on a kept copy with this promise.
    static constexpr std::string_view PROMISE = "; recovery will use the snapshot before the original data location";
    static constexpr std::string_view GONE = "; the snapshot was gone at recovery, so the original data location was read";
    std::vector<std::string> notes = candidate.notes;
    if (kind == CandidateSource::CachedCopy) return notes;
    for (auto& note : notes)
        if (note.starts_with("scan-time snapshot cached ") && note.ends_with(PROMISE))
            note.replace(note.size() - PROMISE.size(), PROMISE.size(), GONE);
    return notes;
}

Result<SourceChoice> choose_byte_source(const RecoverableFile& candidate, const LiveCopyIds& live_copy_ids) {
    // A copy beneath a mounted root either opens or ends the choice with an error; later sources
    // are not tried. The result then owns the open descriptor.
    if (candidate.cached_copy_root) {
        UniqueFd copy = TRY(open_rooted_copy(*candidate.cached_copy_root, candidate.cached_copy_path.value_or(""),
                                             candidate.path));
        return SourceChoice{CandidateSource::CachedCopy, {}, std::move(copy)};
    }
    if (auto cached = find_cached_copy(candidate)) return SourceChoice{CandidateSource::CachedCopy, std::move(*cached), {}};
    // Has to follow both cached-copy tests, which serve such candidates while their copy is there,
    // and precede the raw and run tests, which would otherwise accept them.
    if (is_mounted_copy_without_bytes(candidate))
        return fail(RecoveryError::recovery_failed(
            candidate.path + " is a copy found on the mounted volume by an earlier scan; scan the source again to recover it"));
    if (candidate.source == DiscoverySource::LiveCopy) {
        if (!live_copy_ids.contains(candidate.id))
            return fail(RecoveryError::recovery_failed(
                candidate.path + " is a live copy named by a saved session; scan the source again to recover it"));
        return SourceChoice{CandidateSource::LiveCopy, {}, {}};
    }
    if (candidate.resident_data) return SourceChoice{CandidateSource::Resident, {}, {}};
    // Both halves must be present, which check_within_source relies on. An offset of 0 counts as
    // present.
    if (candidate.raw_offset && candidate.raw_length) return SourceChoice{CandidateSource::RawRange, {}, {}};
    // A compression unit that is present but 0 still selects Compressed, and compression_geometry
    // then refuses it.
    if (!candidate.data_runs.empty())
        return SourceChoice{candidate.compression_unit ? CandidateSource::Compressed : CandidateSource::Runs, {}, {}};
    // Having no source is a successful result of kind None, so the caller has to test for it.
    return SourceChoice{CandidateSource::None, {}, {}};
}

Result<void> check_within_source(const RecoverableFile& candidate, CandidateSource kind, std::optional<uint64_t> readable) {
    // Without a known length there is nothing to compare with, so every kind passes.
    if (!readable) return {};
    switch (kind) {
        case CandidateSource::RawRange:
            if (!extent_fits(*candidate.raw_offset, *candidate.raw_length, *readable))
                return fail(past_source_end(candidate));
            return {};
        case CandidateSource::Runs:
            return check_plain_runs(candidate, *readable);
        case CandidateSource::Compressed:
            return check_compressed_runs(candidate, *readable);
        default:
            return {};
    }
}

}  // namespace vtr
