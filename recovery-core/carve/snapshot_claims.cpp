#include "carve/snapshot_claims.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "carve/signature_table.h"
#include "parallel/list_walk.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// The carving's note on a length cut where allocated clusters follow.
constexpr std::string_view NOTE_TRUNCATED =
    "Following clusters are allocated; signature recovery length was truncated to contiguous unallocated space";

// The largest end of the pieces inserted so far whose start is at or before a place,
// over the starts of all pieces (a Fenwick tree of maxima). A start's place is found
// once and serves both the question and the insertion.
class EndsByStart {
public:
    explicit EndsByStart(std::vector<uint64_t> starts) : starts_(std::move(starts)) {
        std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        ends_.assign(starts_.size() + 1, 0);
    }
    // One past the index of the last start at or before `start`.
    size_t place(uint64_t start) const {
        return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
    }
    void insert(size_t place, uint64_t end) {
        for (size_t i = place; i < ends_.size(); i += i & (~i + 1)) ends_[i] = std::max(ends_[i], end);
    }
    uint64_t largest_end(size_t place) const {
        uint64_t most = 0;
        for (size_t i = place; i > 0; i -= i & (~i + 1)) most = std::max(most, ends_[i]);
        return most;
    }

private:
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
    if (file.length_guessed) return true;
    if (std::find(file.notes.begin(), file.notes.end(), NOTE_TRUNCATED) != file.notes.end()) return true;
    if (!file.extension) return false;
    for (const SignatureRule& rule : signature_table())
        if (rule.extension == *file.extension && file.size == rule.max_size) return true;
    return false;
}

std::vector<SnapshotClaim> snapshot_claims(std::span<const RecoverableFile> added, std::span<const size_t> eligible) {
    std::vector<SnapshotClaim> claims(eligible.size(), SnapshotClaim::WholeFile);
    // What the claims need of each candidate, read once, in parts on the engine's
    // threads: a flood's half a million records cost their reads once, the rest works
    // on these. Most candidates have one piece (a raw extent); the pieces of those with
    // runs are gathered afterwards.
    struct Extent {
        enum class Kind : uint8_t { Guess, Raw, Carved, Runs, Unreadable };
        uint64_t start = 0;
        uint64_t end = 0;  // with runs: start 0 and end the size
        uint32_t k = 0;
        Kind kind = Kind::Guess;
        uint64_t size() const { return end - start; }
    };
    using Kind = Extent::Kind;
    std::vector<Extent> extents(eligible.size());
    run_walk_items(eligible.size(), walk_part_count(eligible.size()), [&](size_t k) {
        const RecoverableFile& file = added[eligible[k]];
        Extent& e = extents[k];
        e.k = static_cast<uint32_t>(k);
        if (is_length_guess(file)) return;
        if (!file.raw_offset) {
            e.end = file.size;
            e.kind = Kind::Runs;
            return;
        }
        const uint64_t length = file.raw_length ? std::min(file.size, *file.raw_length) : file.size;
        e = {*file.raw_offset, sat_add(*file.raw_offset, length), e.k,
             file.source == DiscoverySource::Signature ? Kind::Carved : Kind::Raw};
    });
    struct Runs {
        uint32_t k = 0;
        size_t from = 0;  // pieces[from, to)
        size_t to = 0;
    };
    std::vector<Runs> runs;  // by k
    SourcePieces pieces;
    for (Extent& e : extents) {
        if (e.kind == Kind::Guess) claims[e.k] = SnapshotClaim::Guess;
        if (e.kind != Kind::Runs) continue;
        const size_t from = pieces.size();
        const auto add = [&](uint64_t offset, uint64_t length) { pieces.emplace_back(offset, length); };
        if (for_each_source_piece(added[eligible[e.k]], add)) {
            runs.push_back({e.k, from, pieces.size()});
        } else {
            pieces.resize(from);
            e.kind = Kind::Unreadable;  // its copy fails on the sparse run: no holder
        }
    }
    // A carved candidate ending where a longer carved one holding it ends: its length
    // was bounded by the same limit (the end of a free run, a walk that met its
    // bound), not found in bytes of its own. Real files inside files end before their
    // holder does (a photo before the PDF's trailer, a thumbnail before the photo's
    // end, an archive before the central directory of the one holding it).
    std::erase_if(extents, [](const Extent& e) { return e.kind == Kind::Guess || e.kind == Kind::Unreadable; });
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        if ((a.kind == Kind::Carved) != (b.kind == Kind::Carved)) return a.kind == Kind::Carved;
        return std::tie(a.end, a.start, a.k) < std::tie(b.end, b.start, b.k);
    });
    for (size_t i = 1; i < extents.size() && extents[i].kind == Kind::Carved; ++i)
        if (extents[i].end == extents[i - 1].end) claims[extents[i].k] = SnapshotClaim::Guess;
    std::erase_if(extents, [&](const Extent& e) { return claims[e.k] == SnapshotClaim::Guess; });
    if (runs.empty()) {
        // Extents alone (a carving stage's list): one holding another starts no later
        // and ends no sooner, and by start, then the longer first, then the list's order
        // every holder comes before what it holds, so the largest end so far answers.
        std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
            return std::tie(a.start, b.end, a.k) < std::tie(b.start, a.end, b.k);
        });
        uint64_t reach = 0;
        bool any = false;
        for (const Extent& e : extents) {
            if (e.size() == 0) continue;  // reads nothing
            if (any && reach >= e.end) claims[e.k] = SnapshotClaim::Piece;
            reach = any ? std::max(reach, e.end) : e.end;
            any = true;
        }
        return claims;
    }
    // The larger first, the list's order among equals: a candidate's holders are all
    // inserted before its turn.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.k < b.k;
    });
    const auto each_piece = [&](const Extent& e, auto&& f) {
        if (e.kind != Kind::Runs) return f(e.start, e.size());
        const Runs& r = *std::lower_bound(runs.begin(), runs.end(), e.k,
                                          [](const Runs& x, uint32_t k) { return x.k < k; });
        for (size_t p = r.from; p < r.to; ++p) f(pieces[p].first, pieces[p].second);
    };
    std::vector<uint64_t> starts;
    starts.reserve(extents.size());
    for (const Extent& e : extents)
        each_piece(e, [&](uint64_t offset, uint64_t length) {
            if (length > 0) starts.push_back(offset);
        });
    EndsByStart ends(std::move(starts));
    for (const Extent& e : extents) {
        if (e.kind != Kind::Runs) {
            const size_t place = ends.place(e.start);
            if (e.size() > 0 && ends.largest_end(place) >= e.end) claims[e.k] = SnapshotClaim::Piece;
            if (e.size() > 0) ends.insert(place, e.end);
            continue;
        }
        bool inside = true;
        bool reads = false;
        each_piece(e, [&](uint64_t offset, uint64_t length) {
            if (length == 0) return;  // reads nothing
            reads = true;
            inside = inside && ends.largest_end(ends.place(offset)) >= sat_add(offset, length);
        });
        if (inside && reads) claims[e.k] = SnapshotClaim::Piece;
        each_piece(e, [&](uint64_t offset, uint64_t length) {
            if (length > 0) ends.insert(ends.place(offset), sat_add(offset, length));
        });
    }
    return claims;
}

}  // namespace vtr
