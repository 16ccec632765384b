#include "carve/snapshot_claims.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "carve/signature_table.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// The carving's note on a length cut where allocated clusters follow.
constexpr std::string_view NOTE_TRUNCATED =
    "Following clusters are allocated; signature recovery length was truncated to contiguous unallocated space";

// The largest end of the pieces inserted so far whose start is at or before a place,
// over the starts of all pieces (a Fenwick tree of maxima).
class EndsByStart {
public:
    explicit EndsByStart(std::vector<uint64_t> starts) : starts_(std::move(starts)) {
        std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        ends_.assign(starts_.size() + 1, 0);
    }
    void insert(uint64_t start, uint64_t end) {
        for (size_t i = position(start); i < ends_.size(); i += i & (~i + 1)) ends_[i] = std::max(ends_[i], end);
    }
    uint64_t largest_end_from(uint64_t start) const {
        uint64_t most = 0;
        for (size_t i = position(start); i > 0; i -= i & (~i + 1)) most = std::max(most, ends_[i]);
        return most;
    }

private:
    // One past the index of the last start at or before `start`.
    size_t position(uint64_t start) const {
        return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
    }
    std::vector<uint64_t> starts_;
    std::vector<uint64_t> ends_;
};

}  // namespace

std::optional<SourcePieces> source_pieces(const RecoverableFile& file) {
    if (file.raw_offset)
        return SourcePieces{{*file.raw_offset, file.raw_length ? std::min(file.size, *file.raw_length) : file.size}};
    SourcePieces pieces;
    uint64_t remaining = file.size;
    for (const DataRun& run : file.data_runs) {
        if (remaining == 0) break;
        if (!run.byte_offset) return std::nullopt;
        const uint64_t piece = std::min(run.byte_len, remaining);
        pieces.emplace_back(*run.byte_offset, piece);
        remaining -= piece;
    }
    return pieces;
}

bool is_length_guess(const RecoverableFile& file) {
    if (file.source != DiscoverySource::Signature) return false;
    if (std::find(file.notes.begin(), file.notes.end(), NOTE_TRUNCATED) != file.notes.end()) return true;
    if (!file.extension) return false;
    for (const SignatureRule& rule : signature_table())
        if (rule.extension == *file.extension && file.size == rule.max_size) return true;
    return false;
}

namespace {

// A carved candidate ending where a longer carved one holding it ends: its length was
// bounded by the same limit (the end of a free run, a walk that met its bound), not
// found in bytes of its own. Real files inside files end before their holder does (a
// photo before the PDF's trailer, a thumbnail before the photo's end, an archive
// before the central directory of the one holding it).
void mark_shared_ends(std::span<const RecoverableFile> added, std::span<const size_t> eligible,
                      std::vector<SnapshotClaim>& claims) {
    struct Extent {
        uint64_t end = 0;
        uint64_t start = 0;
        size_t k = 0;
    };
    std::vector<Extent> carved;
    for (size_t k = 0; k < eligible.size(); ++k) {
        const RecoverableFile& file = added[eligible[k]];
        if (file.source != DiscoverySource::Signature || !file.raw_offset || claims[k] == SnapshotClaim::Guess)
            continue;
        const uint64_t length = file.raw_length ? std::min(file.size, *file.raw_length) : file.size;
        carved.push_back({sat_add(*file.raw_offset, length), *file.raw_offset, k});
    }
    std::sort(carved.begin(), carved.end(), [](const Extent& a, const Extent& b) {
        return std::tie(a.end, a.start, a.k) < std::tie(b.end, b.start, b.k);
    });
    for (size_t i = 1; i < carved.size(); ++i)
        if (carved[i].end == carved[i - 1].end) claims[carved[i].k] = SnapshotClaim::Guess;
}

}  // namespace

std::vector<SnapshotClaim> snapshot_claims(std::span<const RecoverableFile> added, std::span<const size_t> eligible) {
    std::vector<SnapshotClaim> claims(eligible.size(), SnapshotClaim::WholeFile);
    for (size_t k = 0; k < eligible.size(); ++k)
        if (is_length_guess(added[eligible[k]])) claims[k] = SnapshotClaim::Guess;
    mark_shared_ends(added, eligible, claims);
    // Every candidate's pieces in one list (a flood's hundreds of thousands of carved
    // candidates have one piece each, not a list of their own).
    struct Ranked {
        size_t k = 0;
        size_t from = 0;  // its pieces: all[from, to)
        size_t to = 0;
    };
    SourcePieces all;
    std::vector<Ranked> ranked;
    std::vector<uint64_t> starts;
    for (size_t k = 0; k < eligible.size(); ++k) {
        const RecoverableFile& file = added[eligible[k]];
        if (claims[k] == SnapshotClaim::Guess) continue;
        const size_t from = all.size();
        if (file.raw_offset) {
            all.emplace_back(*file.raw_offset, file.raw_length ? std::min(file.size, *file.raw_length) : file.size);
        } else {
            const std::optional<SourcePieces> own = source_pieces(file);
            if (!own) continue;  // its copy fails on the sparse run whatever comes first
            all.insert(all.end(), own->begin(), own->end());
        }
        ranked.push_back({k, from, all.size()});
        for (size_t p = from; p < all.size(); ++p)
            if (all[p].second > 0) starts.push_back(all[p].first);
    }
    // The larger first, the list's order among equals: a candidate's containers are
    // all inserted before its turn.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        return added[eligible[a.k]].size > added[eligible[b.k]].size;
    });
    EndsByStart ends(std::move(starts));
    for (const Ranked& r : ranked) {
        bool inside = false;
        for (size_t p = r.from; p < r.to; ++p) {
            const auto [offset, length] = all[p];
            if (length == 0) continue;  // reads nothing
            inside = ends.largest_end_from(offset) >= sat_add(offset, length);
            if (!inside) break;
        }
        if (inside) claims[r.k] = SnapshotClaim::Piece;
        for (size_t p = r.from; p < r.to; ++p)
            if (all[p].second > 0) ends.insert(all[p].first, sat_add(all[p].first, all[p].second));
    }
    return claims;
}

}  // namespace vtr
