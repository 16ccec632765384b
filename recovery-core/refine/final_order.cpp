#include "refine/final_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "parallel/first_touch.h"
#include "parallel/list_walk.h"
#include "refine/noise_filter.h"

namespace vtr {

namespace {

// One candidate as ordering sees it. Views into the list's own paths: no path is
// copied, however long the list.
struct Entry {
    std::string_view path;
    size_t index = 0;  // place in the incoming list
    RecoveryQuality quality = RecoveryQuality::Excellent;
};

constexpr size_t QUALITY_COUNT = 4;
// No candidate of the key met yet: a value past every quality, so that no quality
// is at least as good as it.
constexpr auto QUALITY_UNSEEN = static_cast<RecoveryQuality>(QUALITY_COUNT);
constexpr size_t RUN_PAIRWISE_MAX = 16;

bool before_in_order(const Entry& a, const Entry& b) {
    if (a.quality != b.quality) return a.quality < b.quality;
    return a.path < b.path;  // unsigned byte order, the shorter prefix first
}

std::vector<Entry> entries_of(const std::vector<RecoverableFile>& results) {
    std::vector<Entry> entries;
    entries.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) entries.push_back({results[i].path, i, results[i].quality});
    return entries;
}

// The result order with ties broken by incoming place: a total order, so any way of
// sorting gives the one stable order.
bool entry_less(const Entry& a, const Entry& b) {
    if (a.quality != b.quality) return a.quality < b.quality;
    const int c = a.path.compare(b.path);
    return c != 0 ? c < 0 : a.index < b.index;
}

// A part of a sort worth a thread of its own (comparisons that read paths from all
// over memory): a few thousand entries.
constexpr size_t SORT_PART_ENTRIES = 4096;

// Sorts a long list in parts on several threads, then merges the parts pairwise,
// each round's merges on threads too. Every step reads one buffer and writes the
// other, so a part run again gives the same result.
void sort_entries_in_parts(std::vector<Entry>& entries) {
    const size_t n = entries.size();
    const size_t parts = walk_part_count(n, SORT_PART_ENTRIES);
    if (parts <= 1) {
        std::sort(entries.begin(), entries.end(), entry_less);
        return;
    }
    std::vector<size_t> bounds(parts + 1);
    for (size_t p = 0; p <= parts; ++p) bounds[p] = p * n / parts;
    run_walk_parts(parts, [&](size_t p) {
        std::sort(entries.begin() + static_cast<ptrdiff_t>(bounds[p]),
                  entries.begin() + static_cast<ptrdiff_t>(bounds[p + 1]), entry_less);
    });
    // Fresh memory as often as not (a quick scan has freed nothing it could reuse):
    // its pages are first touched on several threads, not one by one on this one.
    std::vector<Entry> other;
    grow_touched(other, n);
    std::vector<Entry>* from = &entries;
    std::vector<Entry>* to = &other;
    while (bounds.size() > 2) {
        const size_t runs = bounds.size() - 1;
        const size_t merges = (runs + 1) / 2;
        run_walk_parts(merges, [&](size_t m) {
            const auto at = [&](size_t k) { return from->begin() + static_cast<ptrdiff_t>(bounds[k]); };
            const auto out = to->begin() + static_cast<ptrdiff_t>(bounds[2 * m]);
            if (2 * m + 1 < runs) std::merge(at(2 * m), at(2 * m + 1), at(2 * m + 1), at(2 * m + 2), out, entry_less);
            else std::copy(at(2 * m), at(2 * m + 1), out);
        });
        std::vector<size_t> merged;
        for (size_t k = 0; k < runs; k += 2) merged.push_back(bounds[k]);
        merged.push_back(n);
        bounds = std::move(merged);
        std::swap(from, to);
    }
    if (from != &entries) entries.swap(other);
}

// Sorts by the result order; ties keep their incoming order (the index decides, so
// the unstable sort gives the stable order). True when anything moved.
bool sort_entries(std::vector<Entry>& entries) {
    if (std::is_sorted(entries.begin(), entries.end(), before_in_order)) return false;
    sort_entries_in_parts(entries);
    return true;
}

bool same_key(const RecoverableFile& a, const RecoverableFile& b) {
    return a.size == b.size && a.modified_ms == b.modified_ms;  // paths are equal within a run
}

// `run` holds the walk positions of candidates with one path, ascending; every one
// whose (size, modified_ms) an earlier one of the run has is dropped.
template <class Files>
void drop_repeats_in_run(const Files& results, const std::vector<Entry>& walk, std::vector<size_t>& run,
                         std::vector<bool>& dropped) {
    if (run.size() < 2) return;
    const auto file = [&](size_t position) -> const RecoverableFile& { return results[walk[position].index]; };
    if (run.size() <= RUN_PAIRWISE_MAX) {
        for (size_t i = 1; i < run.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (!dropped[run[j]] && same_key(file(run[i]), file(run[j]))) {
                    dropped[run[i]] = true;
                    break;
                }
        return;
    }
    // Many versions of one path (a file rewritten often leaves many records): sort
    // by key, then by position, and keep the first of each key.
    std::sort(run.begin(), run.end(), [&](size_t a, size_t b) {
        const RecoverableFile& fa = file(a);
        const RecoverableFile& fb = file(b);
        if (fa.size != fb.size) return fa.size < fb.size;
        if (fa.modified_ms != fb.modified_ms) return fa.modified_ms < fb.modified_ms;
        return a < b;
    });
    for (size_t i = 1; i < run.size(); ++i)
        if (same_key(file(run[i]), file(run[i - 1]))) dropped[run[i]] = true;
}

// Positions of `walk` grouped by path, ascending position within a path. A walk in
// result order is sorted by path inside each quality, so the groups are merged in
// one linear pass; any other walk is sorted.
template <typename Visit>
void for_each_path_run(const std::vector<Entry>& walk, bool in_result_order, Visit visit) {
    std::vector<size_t> run;
    if (!in_result_order) {
        std::vector<size_t> by_path(walk.size());
        for (size_t i = 0; i < walk.size(); ++i) by_path[i] = i;
        std::sort(by_path.begin(), by_path.end(), [&](size_t a, size_t b) {
            const int c = walk[a].path.compare(walk[b].path);
            return c != 0 ? c < 0 : a < b;
        });
        for (size_t i = 0; i < by_path.size();) {
            run.clear();
            size_t j = i;
            while (j < by_path.size() && walk[by_path[j]].path == walk[by_path[i]].path) run.push_back(by_path[j++]);
            visit(run);
            i = j;
        }
        return;
    }
    std::array<size_t, QUALITY_COUNT> head{}, end{};
    for (size_t q = 0, at = 0; q < QUALITY_COUNT; ++q) {
        head[q] = at;
        while (at < walk.size() && static_cast<size_t>(walk[at].quality) == q) ++at;
        end[q] = at;
    }
    while (true) {
        const std::string_view* least = nullptr;
        for (size_t q = 0; q < QUALITY_COUNT; ++q)
            if (head[q] < end[q] && (!least || walk[head[q]].path < *least)) least = &walk[head[q]].path;
        if (!least) return;
        const std::string_view path = *least;
        run.clear();
        for (size_t q = 0; q < QUALITY_COUNT; ++q)
            while (head[q] < end[q] && walk[head[q]].path == path) run.push_back(head[q]++);
        visit(run);
    }
}

// Marks the later duplicates of the walk; true when any was found.
template <class Files>
bool find_duplicates(const Files& results, const std::vector<Entry>& walk, bool in_result_order,
                     std::vector<bool>& dropped) {
    dropped.assign(walk.size(), false);
    for_each_path_run(walk, in_result_order,
                      [&](std::vector<size_t>& run) { drop_repeats_in_run(results, walk, run, dropped); });
    return std::find(dropped.begin(), dropped.end(), true) != dropped.end();
}

// Rearranges the list so that place i holds the incoming candidate source[i] (a
// permutation of the list's places), then cuts it to its first `kept`, in place: a
// million candidates are moved, never copied, and no second list is built.
void apply_source(std::vector<RecoverableFile>& results, const std::vector<size_t>& source, size_t kept) {
    std::vector<bool> placed(source.size(), false);
    for (size_t start = 0; start < source.size(); ++start) {
        if (placed[start] || source[start] == start) continue;
        RecoverableFile held = std::move(results[start]);
        size_t at = start;
        while (source[at] != start) {
            results[at] = std::move(results[source[at]]);
            placed[at] = true;
            at = source[at];
        }
        results[at] = std::move(held);
        placed[at] = true;
    }
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
}

// Rearranges the list into the walk's order without the dropped ones.
void apply_walk(std::vector<RecoverableFile>& results, const std::vector<Entry>& walk,
                const std::vector<bool>& dropped) {
    std::vector<size_t> source;  // source[i]: the incoming index that lands at i
    source.reserve(walk.size());
    for (size_t p = 0; p < walk.size(); ++p)
        if (!dropped[p]) source.push_back(walk[p].index);
    const size_t kept = source.size();
    for (size_t p = 0; p < walk.size(); ++p)
        if (dropped[p]) source.push_back(walk[p].index);
    apply_source(results, source, kept);
}

bool order_results(std::vector<RecoverableFile>& results, bool sort, bool dedupe) {
    if (results.size() < 2) return false;
    std::vector<Entry> walk = entries_of(results);
    const bool moved = sort && sort_entries(walk);
    std::vector<bool> dropped(walk.size(), false);
    const bool went = dedupe && find_duplicates(results, walk, sort, dropped);
    if (!moved && !went) return false;
    apply_walk(results, walk, dropped);
    return true;
}

// Where each quality group's part of a walk lies: group q is [from[q], to[q]).
using GroupRanges = std::array<size_t, QUALITY_COUNT>;

// The heads of a part's quality groups in path order, so each step finds the least
// path at rank 0 and a new head costs the comparisons that place it (about two for
// four groups), instead of a comparison with every other head. Equal neighbours are
// noted as they are placed, which tells whether the next candidate read has the path
// of the one before without comparing the two again.
class HeadOrder {
public:
    size_t live() const { return live_; }
    size_t least() const { return group_[0]; }
    // Whether rank 0 and rank 1 hold the same path.
    bool least_equals_next() const { return live_ > 1 && equal_next_[0]; }

    void drop_least() {
        for (size_t r = 0; r + 1 < live_; ++r) {
            group_[r] = group_[r + 1];
            equal_next_[r] = equal_next_[r + 1];
        }
        --live_;
    }

    // Places the head of group q, whose path is `path`, before the first head that is
    // not less; returns its rank. `path_of(g)` is the path of group g's head.
    template <class PathOf>
    size_t place(size_t q, std::string_view path, PathOf path_of) {
        size_t r = 0;
        int c = 1;
        while (r < live_ && (c = path.compare(path_of(group_[r]))) > 0) ++r;
        for (size_t i = live_; i > r; --i) {
            group_[i] = group_[i - 1];
            equal_next_[i] = equal_next_[i - 1];
        }
        group_[r] = q;
        equal_next_[r] = r < live_ && c == 0;
        if (r > 0) equal_next_[r - 1] = false;  // the head before is strictly less
        ++live_;
        return r;
    }

private:
    std::array<size_t, QUALITY_COUNT> group_{};
    std::array<bool, QUALITY_COUNT> equal_next_{};
    size_t live_ = 0;
};

// Whether one part of the list is final in itself: every candidate of group q's
// range has quality q and is kept, each group's range is sorted by path, and no key
// is there twice, across groups too (the groups are merged by path, so the
// candidates of a path meet as they are read). Answers false when unsure (a path
// repeated more than RUN_PAIRWISE_MAX times), and the full work then decides.
// Nothing allocated, no path copied.
bool is_part_final(const std::vector<RecoverableFile>& results, const GroupRanges& from, const GroupRanges& to) {
    GroupRanges head = from;
    // The texts of each group are read a block ahead of its head (see load_texts).
    const auto load_block = [&](size_t q) {
        load_texts(std::span(results).subspan(head[q], std::min(TEXT_BLOCK, to[q] - head[q])));
    };
    const auto path_of = [&](size_t q) -> std::string_view { return results[head[q]].path; };
    HeadOrder order;
    for (size_t q = 0; q < QUALITY_COUNT; ++q)
        if (head[q] < to[q]) {
            load_block(q);
            order.place(q, path_of(q), path_of);
        }
    std::array<const RecoverableFile*, RUN_PAIRWISE_MAX> run{};
    size_t run_size = 0;
    bool same_path = false;  // the candidate read next has the path of the one before
    while (order.live() > 0) {
        const size_t q = order.least();
        const RecoverableFile& file = results[head[q]++];
        bool next_same = order.least_equals_next();
        order.drop_least();
        if (static_cast<size_t>(file.quality) != q || !is_kept_result(file)) return false;
        if (!same_path) run_size = 0;
        for (size_t i = 0; i < run_size; ++i)
            if (same_key(*run[i], file)) return false;
        if (run_size == run.size()) return false;
        run[run_size++] = &file;
        if (head[q] < to[q]) {
            if ((head[q] - from[q]) % TEXT_BLOCK == 0) load_block(q);
            const int c = results[head[q]].path.compare(file.path);
            if (c < 0) return false;  // group unsorted
            if (order.place(q, path_of(q), path_of) == 0) next_same = c == 0;
        }
        same_path = next_same;
    }
    return true;
}

// The first place in [begin, end) whose candidate fails `before` (a binary search:
// exact on a range ordered by it, some place in the range on any other).
template <class Before>
size_t first_not_before(const std::vector<RecoverableFile>& results, size_t begin, size_t end, Before before) {
    while (begin < end) {
        const size_t mid = begin + (end - begin) / 2;
        if (before(results[mid]))
            begin = mid + 1;
        else
            end = mid;
    }
    return begin;
}

constexpr size_t PIVOT_SAMPLES_PER_PART = 16;

// Whether the list is already final: every candidate kept, sorted, no repeated key.
// A long list is checked in parts on several threads. The parts are cut at pivot
// paths, each quality group at the first path not less than the pivot, so all the
// candidates of a path lie in one part whenever the groups are sorted (and when one
// is not, the answer is false anyway). The search leaves each cut between a path
// less than its pivot and one not less, so the order across a cut holds by
// construction and the verdict is that of the parts together. The groups' bounds
// come from a binary search over quality, which each part confirms candidate by
// candidate.
}  // namespace

bool is_already_final(const std::vector<RecoverableFile>& results) {
    const size_t count = results.size();
    std::array<size_t, QUALITY_COUNT + 1> group{};  // group q is [group[q], group[q + 1])
    for (size_t q = 1; q < QUALITY_COUNT; ++q)
        group[q] = first_not_before(results, group[q - 1], count,
                                    [q](const RecoverableFile& f) { return static_cast<size_t>(f.quality) < q; });
    group[QUALITY_COUNT] = count;
    const size_t parts = walk_part_count(count);
    // cuts[p][q]: where part p begins in group q; cuts[parts] are the groups' ends.
    std::vector<GroupRanges> cuts(parts + 1);
    for (size_t q = 0; q < QUALITY_COUNT; ++q) {
        cuts[0][q] = group[q];
        cuts[parts][q] = group[q + 1];
    }
    if (parts > 1) {
        // Pivots at the quantiles of a sample of the whole list, so each part holds
        // about as many candidates of all groups together.
        const size_t samples = std::min(count, parts * PIVOT_SAMPLES_PER_PART);
        std::vector<std::string_view> sample(samples);
        for (size_t j = 0; j < samples; ++j) sample[j] = results[(2 * j + 1) * count / (2 * samples)].path;
        std::sort(sample.begin(), sample.end());
        for (size_t p = 1; p < parts; ++p) {
            const std::string_view pivot = sample[p * samples / parts];
            for (size_t q = 0; q < QUALITY_COUNT; ++q) {
                const size_t at = first_not_before(results, group[q], group[q + 1],
                                                   [pivot](const RecoverableFile& f) { return f.path < pivot; });
                cuts[p][q] = std::max(at, cuts[p - 1][q]);
            }
        }
    }
    std::vector<uint8_t> final_part(parts, 0);
    run_walk_parts(parts, [&](size_t p) { final_part[p] = is_part_final(results, cuts[p], cuts[p + 1]) ? 1 : 0; });
    return std::all_of(final_part.begin(), final_part.end(), [](uint8_t ok) { return ok != 0; });
}

namespace {

// The parts of the list given to finalized_places, read as one list. There are a
// handful of parts at most, so a place is found by walking them.
struct JoinedLists {
    std::span<const std::span<const RecoverableFile>> parts;
    const RecoverableFile& operator[](size_t i) const {
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            if (i < parts[k].size()) return parts[k][i];
            i -= parts[k].size();
        }
        return parts.back()[i];
    }
};

}  // namespace

std::vector<size_t> finalized_places(std::span<const std::span<const RecoverableFile>> parts) {
    const JoinedLists files{parts};
    // As finalize_results: the filter first (order kept), then order and de-duplicate
    // what is left; the index each entry carries is its place in the joined list.
    std::vector<Entry> walk;
    size_t total = 0;
    for (const std::span<const RecoverableFile>& part : parts) total += part.size();
    walk.reserve(total);
    touch_pages_in_parts(walk.data(), total * sizeof(Entry));
    // The filter decides a long part on several threads, then the walk takes the
    // kept ones in order.
    std::vector<uint8_t> keep;
    size_t offset = 0;
    for (const std::span<const RecoverableFile>& part : parts) {
        keep.resize(part.size());
        mark_kept_results(part, keep);
        for (size_t i = 0; i < part.size(); ++i)
            if (keep[i]) walk.push_back({part[i].path, offset + i, part[i].quality});
        offset += part.size();
    }
    std::vector<bool> dropped(walk.size(), false);
    if (walk.size() >= 2) {
        sort_entries(walk);
        find_duplicates(files, walk, true, dropped);
    }
    std::vector<size_t> places;
    places.reserve(walk.size());
    for (size_t p = 0; p < walk.size(); ++p)
        if (!dropped[p]) places.push_back(walk[p].index);
    return places;
}

void apply_finalized_places(std::vector<RecoverableFile>& results, std::span<const size_t> places) {
    std::vector<size_t> source(places.begin(), places.end());
    source.reserve(results.size());
    std::vector<bool> named(results.size(), false);
    for (size_t place : places) {
        if (place >= results.size() || named[place]) {  // not the places of this list
            finalize_results(results);
            return;
        }
        named[place] = true;
    }
    for (size_t i = 0; i < results.size(); ++i)
        if (!named[i]) source.push_back(i);
    apply_source(results, source, places.size());
}

std::vector<size_t> finalized_places(std::span<const RecoverableFile> first, std::span<const RecoverableFile> second) {
    const std::span<const RecoverableFile> parts[] = {first, second};
    return finalized_places(parts);
}

bool finalize_results(std::vector<RecoverableFile>& results) {
    // Reports are finalized again and again while a scan runs; a list that is final
    // already costs one read.
    if (is_already_final(results)) return false;
    const size_t before = results.size();
    retain_kept_results(results);
    const bool went = results.size() != before;
    return order_results(results, true, true) || went;
}

namespace {

// Keys held apart by their hash: candidates of one key only ever meet each other,
// so each group of keys is settled on its own, in list order.
size_t key_hash(const RecoverableFile& f) {
    const size_t h = std::hash<std::string_view>{}(f.path) ^ (f.size * 0x9e3779b97f4a7c15ULL);
    return h ^ (f.modified_ms ? static_cast<size_t>(*f.modified_ms) * 0xc2b2ae3d27d4eb4fULL : 0x51ed27);
}

// The group a key falls in: bits the group's own table does not index by.
size_t key_group(size_t hash, size_t groups) { return (hash >> 32) % groups; }

// Marks the settled duplicates among `members`, the places of one group's
// candidates in list order (any range of places).
template <class Members>
void settle_key_group(const std::vector<RecoverableFile>& results, const std::vector<size_t>& hashes,
                      const std::vector<uint8_t>& from_index, const Members& members, std::vector<uint8_t>& dropped) {
    size_t index_candidates = 0;
    for (size_t i : members) index_candidates += from_index[i];
    if (index_candidates == 0) return;
    // Only keys an index candidate has can drop anything: an open-addressed table of
    // those keys (each slot names a candidate holding it) with the best quality met.
    struct Slot {
        size_t hash = 0;
        size_t holder = SIZE_MAX;
        RecoveryQuality best = QUALITY_UNSEEN;
    };
    std::vector<Slot> slots(std::bit_ceil(index_candidates * 2));
    const size_t mask = slots.size() - 1;
    const auto slot_of = [&](size_t i, bool enter) -> Slot* {
        const size_t hash = hashes[i];
        const RecoverableFile& f = results[i];
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.holder == SIZE_MAX) {
                if (!enter) return nullptr;
                slot = Slot{hash, i, QUALITY_UNSEEN};
                return &slot;
            }
            if (slot.hash != hash) continue;  // the held candidate is read only on a likely match
            const RecoverableFile& held = results[slot.holder];
            if (same_key(held, f) && held.path == f.path) return &slot;
        }
    };
    for (size_t i : members)
        if (from_index[i]) slot_of(i, true);
    for (size_t i : members) {
        const RecoverableFile& f = results[i];
        Slot* slot = slot_of(i, false);
        if (!slot) continue;
        if (from_index[i] && slot->best <= f.quality) dropped[i] = 1;
        else if (f.quality < slot->best) slot->best = f.quality;
    }
}

// Every place of a list of n, in order, as a range. Not std::views::iota: the fuzz
// build's clang 14 cannot compile the standard library's views.
struct AllPlaces {
    size_t n;
    struct Place {
        size_t at;
        size_t operator*() const { return at; }
        Place& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Place& other) const { return at != other.at; }
    };
    Place begin() const { return {0}; }
    Place end() const { return {n}; }
};

// Settles the keys in `groups` groups on threads, each group's candidates in list order.
void settle_key_groups(const std::vector<RecoverableFile>& results, const std::vector<size_t>& hashes,
                       const std::vector<uint8_t>& from_index, size_t groups, std::vector<uint8_t>& dropped) {
    const size_t n = results.size();
    // The places of each group's candidates, in list order, one group after another.
    std::vector<size_t> start(groups + 1, 0);
    for (size_t i = 0; i < n; ++i) ++start[key_group(hashes[i], groups) + 1];
    for (size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    std::vector<size_t> members(n);
    std::vector<size_t> filled(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) members[filled[key_group(hashes[i], groups)]++] = i;
    run_walk_parts(groups, [&](size_t group) {
        settle_key_group(results, hashes, from_index,
                         std::span<const size_t>(members).subspan(start[group], start[group + 1] - start[group]),
                         dropped);
    });
}

}  // namespace

size_t drop_settled_index_duplicates(std::vector<RecoverableFile>& results) {
    // The final walk sorts by quality, then path, then place: a candidate met after
    // one of its key of no worse quality sorts after it and is dropped by it (or by
    // whatever drops that one, which shares the key and sorts earlier still).
    const size_t n = results.size();
    std::vector<size_t> hashes(n);
    std::vector<uint8_t> from_index(n, 0);
    const size_t parts = walk_part_count(n);
    run_walk_items(n, parts, [&](size_t i) {
        from_index[i] = results[i].source == DiscoverySource::NtfsIndex ? 1 : 0;
        if (from_index[i]) hashes[i] = key_hash(results[i]);
    });
    if (std::find(from_index.begin(), from_index.end(), uint8_t{1}) == from_index.end()) return 0;
    // Every other candidate's key is hashed too (it may outrank an index one).
    run_walk_items(n, parts, [&](size_t i) {
        if (!from_index[i]) hashes[i] = key_hash(results[i]);
    });
    std::vector<uint8_t> dropped(n, 0);
    if (parts == 1) {
        // One group: the whole list in its order, with no places gathered for it.
        settle_key_group(results, hashes, from_index, AllPlaces{n}, dropped);
    } else {
        settle_key_groups(results, hashes, from_index, parts, dropped);
    }
    const auto went = static_cast<size_t>(std::count(dropped.begin(), dropped.end(), uint8_t{1}));
    if (went == 0) return 0;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (dropped[i]) continue;
        if (kept != i) results[kept] = std::move(results[i]);
        ++kept;
    }
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
    return went;
}

bool sort_results(std::vector<RecoverableFile>& results) { return order_results(results, true, false); }

bool dedupe_results(std::vector<RecoverableFile>& results) { return order_results(results, false, true); }

}  // namespace vtr
