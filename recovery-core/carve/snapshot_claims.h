#pragma once
// Which candidates of a stage claim the scan-time snapshot cache first. The copies
// exist for a disk written after the scan, so whole files claim the stage's files and
// bytes before anything else: a piece inside another candidate's bytes (a photo
// inside a PDF, a thumbnail inside a photo) comes after them, and a length the
// carving only guessed (cut where allocated clusters follow, as the first fragment
// of a photo rebuilt from two) comes last. Either is copied from a kept copy that
// holds its bytes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "records/candidate.h"

namespace vtr {

// The (offset, length) pieces of the volume a copy of the file reads, in order;
// nothing when a copy would fail on a sparse run.
using SourcePieces = std::vector<std::pair<uint64_t, uint64_t>>;
std::optional<SourcePieces> source_pieces(const RecoverableFile& file);

// Calls f(offset, length) for each of those pieces in order, up to a sparse run,
// and tells whether there was none.
template <typename F>
bool for_each_source_piece(const RecoverableFile& file, F&& f) {
    if (file.raw_offset) {
        f(*file.raw_offset, file.raw_length ? std::min(file.size, *file.raw_length) : file.size);
        return true;
    }
    uint64_t remaining = file.size;
    for (const DataRun& run : file.data_runs) {
        if (remaining == 0) break;
        if (!run.byte_offset) return false;
        const uint64_t piece = std::min(run.byte_len, remaining);
        f(*run.byte_offset, piece);
        remaining -= piece;
    }
    return true;
}

// In the order they claim.
enum class SnapshotClaim : uint8_t { WholeFile, Piece, Guess };

// A carved candidate whose length its bytes did not give: the row's default length
// (no end was found), also where the free run cut it shorter, or a found length cut
// short where allocated clusters follow.
bool is_length_guess(const RecoverableFile& file);

// The claim of each added[eligible[k]]. A carved candidate ending where a longer
// carved one holding it ends is a guess too: its length was bounded by the same limit
// (a free run's end, a walk's bound), while a real file inside a file ends before its
// holder. Of the candidates that are not guesses, one each of whose pieces lies inside
// a piece of a larger one (or of an earlier one of the same size: of twins, the first
// is the whole file) is a piece.
std::vector<SnapshotClaim> snapshot_claims(std::span<const RecoverableFile> added, std::span<const size_t> eligible);

}  // namespace vtr
