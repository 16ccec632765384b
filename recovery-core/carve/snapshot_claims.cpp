#include "carve/snapshot_claims.h"

#include <algorithm>
#include <string_view>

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
    SourcePieces pieces;
    if (!for_each_source_piece(file, [&](uint64_t offset, uint64_t length) { pieces.emplace_back(offset, length); }))
        return std::nullopt;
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
    const auto extent = [&](uint32_t k) {
        const RecoverableFile& file = added[eligible[k]];
        const uint64_t length = file.raw_length ? std::min(file.size, *file.raw_length) : file.size;
        return std::pair(sat_add(*file.raw_offset, length), *file.raw_offset);  // end, start
    };
    std::vector<uint32_t> carved;  // a flood's hundreds of thousands: no more than an index each
    for (size_t k = 0; k < eligible.size(); ++k) {
        const RecoverableFile& file = added[eligible[k]];
        if (file.source == DiscoverySource::Signature && file.raw_offset && claims[k] != SnapshotClaim::Guess)
            carved.push_back(static_cast<uint32_t>(k));
    }
    std::stable_sort(carved.begin(), carved.end(), [&](uint32_t a, uint32_t b) { return extent(a) < extent(b); });
    for (size_t i = 1; i < carved.size(); ++i)
        if (extent(carved[i]).first == extent(carved[i - 1]).first) claims[carved[i]] = SnapshotClaim::Guess;
}

}  // namespace

std::vector<SnapshotClaim> snapshot_claims(std::span<const RecoverableFile> added, std::span<const size_t> eligible) {
    std::vector<SnapshotClaim> claims(eligible.size(), SnapshotClaim::WholeFile);
    for (size_t k = 0; k < eligible.size(); ++k)
        if (is_length_guess(added[eligible[k]])) claims[k] = SnapshotClaim::Guess;
    mark_shared_ends(added, eligible, claims);
    std::vector<uint32_t> ranked;  // a flood's hundreds of thousands: no more than an index each
    std::vector<uint64_t> starts;
    for (size_t k = 0; k < eligible.size(); ++k) {
        if (claims[k] == SnapshotClaim::Guess) continue;
        const bool readable = for_each_source_piece(added[eligible[k]], [&](uint64_t offset, uint64_t length) {
            if (length > 0) starts.push_back(offset);
        });
        // One whose copy fails on a sparse run is no holder, whatever comes first.
        if (readable) ranked.push_back(static_cast<uint32_t>(k));
    }
    // The larger first, the list's order among equals: a candidate's holders are all
    // inserted before its turn.
    std::stable_sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
        return added[eligible[a]].size > added[eligible[b]].size;
    });
    EndsByStart ends(std::move(starts));
    for (const uint32_t k : ranked) {
        const RecoverableFile& file = added[eligible[k]];
        bool inside = true;
        bool reads = false;
        for_each_source_piece(file, [&](uint64_t offset, uint64_t length) {
            if (length == 0) return;  // reads nothing
            reads = true;
            inside = inside && ends.largest_end_from(offset) >= sat_add(offset, length);
        });
        if (inside && reads) claims[k] = SnapshotClaim::Piece;
        for_each_source_piece(file, [&](uint64_t offset, uint64_t length) {
            if (length > 0) ends.insert(offset, sat_add(offset, length));
        });
    }
    return claims;
}

}  // namespace vtr
