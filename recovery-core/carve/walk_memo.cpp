#include "carve/walk_memo.h"

#include <algorithm>
#include <bit>

#include "util/crc32.h"
#include "util/saturating.h"

namespace vtr {

const ChainMemo::Chain* ChainMemo::chain(uint32_t id) const {
    if (id < first_valid_ || chains_.empty()) return nullptr;
    const Chain& c = chains_[id % CHAINS];
    return c.id == id ? &c : nullptr;
}

// A walk reads nothing past its free run, so what a walk in another run met tells
// nothing: its chains are forgotten.
void ChainMemo::reset_for(uint64_t run_end) {
    if (run_end != run_end_) {
        run_end_ = run_end;
        first_valid_ = next_id_;
    }
}

void ChainMemo::write(const Entry& entry, uint64_t current) {
    const size_t slot = static_cast<size_t>(entry.at / GRAIN % SLOTS);
    Entry* ways = &entries_[slot * WAYS];
    auto spent = [&](const Entry& e) { return e.chain == 0 || e.at < current || chain(e.chain) == nullptr; };
    // A chain keeps one step and one end per slot. The step is the first one its
    // first walk took in those 8 KiB, on the path every later walk joins; a later
    // walk's own steps before it joined lead nowhere others go. The end is the
    // latest, where every walk of the chain comes out.
    for (size_t w = 0; w < WAYS; ++w) {
        if (ways[w].chain != entry.chain || ways[w].end != entry.end) continue;
        if (spent(ways[w]) || (entry.end && entry.at > ways[w].at)) ways[w] = entry;
        return;
    }
    for (size_t w = 0; w < WAYS; ++w) {
        if (spent(ways[w])) {
            ways[w] = entry;
            return;
        }
    }
    uint8_t& victim = victim_[slot];
    ways[victim] = entry;
    victim = static_cast<uint8_t>((victim + 1) % WAYS);
}

ChainWalk::ChainWalk(ChainMemo& memo, HitReader& reader) : memo_(memo), reader_(reader), start_(reader.start()) {
    memo_.reset_for(sat_add(reader.start(), reader.limit()));
    memo_.pending_.clear();
}

std::optional<WalkStop> ChainWalk::stop() const {
    if (!stepped_ || reader_.exhausted()) return std::nullopt;
    return WalkStop{last_at_, last_state_};
}

void ChainWalk::step(uint64_t& pos, uint8_t& state) {
    // A refused step leaves the reader refusing the reads that follow: the walk ends there.
    if (!reader_.charge(WORK_PER_STEP)) return;
    reader_.note_step(pos);
    // A link onto a later start's header: the walk runs from start to start.
    reader_.note_later_start(pos);
    const uint64_t at = sat_add(start_, pos);
    const uint64_t grain = at / ChainMemo::GRAIN;
    if (grain != last_grain_) {
        last_grain_ = grain;
        memo_.pending_.emplace_back(at, state);
    }
    ++steps_;
    const size_t slot = static_cast<size_t>(grain % ChainMemo::SLOTS);
    for (size_t w = 0; w < ChainMemo::WAYS && !memo_.entries_.empty(); ++w) {
        const ChainMemo::Entry& e = memo_.entries_[slot * ChainMemo::WAYS + w];
        if (e.at != at || e.state != state) continue;
        const ChainMemo::Chain* c = memo_.chain(e.chain);
        if (c == nullptr || c->end_at < at) continue;
        merged_.push_back(c->id);
        if (joined_at_ == 0) joined_at_ = at;
        if (c->end_at == at) break;  // where an earlier walk stopped: this one goes on alone
        if (c->last_hop >= at) reader_.take_up_hop(c->last_hop - start_);
        // An earlier walk went on from here: go on from where it stopped.
        pos = c->end_at - start_;
        state = c->end_state;
        last_at_ = c->end_at;
        last_state_ = state;
        stepped_ = true;
        last_grain_ = c->end_at / ChainMemo::GRAIN;
        memo_.pending_.emplace_back(c->end_at, state);
        return;
    }
    last_at_ = at;
    last_state_ = state;
    stepped_ = true;
}

ChainWalk::~ChainWalk() {
    // A short walk is not worth keeping, and most walks are short (a photo's header
    // segments): the memo's tables are made only once a long one comes.
    // A walk cut short by the budget stopped where its bytes do not say: not kept.
    if (!stepped_ || reader_.exhausted() || (merged_.empty() && steps_ < LONG_WALK_STEPS)) {
        memo_.pending_.clear();
        return;
    }
    if (memo_.entries_.empty()) {
        memo_.entries_.resize(ChainMemo::SLOTS * ChainMemo::WAYS);
        memo_.chains_.resize(ChainMemo::CHAINS);
        memo_.victim_.resize(ChainMemo::SLOTS);
    }
    const uint64_t hop = reader_.last_hop() ? sat_add(start_, *reader_.last_hop()) : 0;
    uint32_t id = 0;
    for (const uint32_t m : merged_) {
        if (memo_.chain(m) == nullptr) continue;
        if (id == 0) id = m;
        ChainMemo::Chain& c = memo_.chains_[m % ChainMemo::CHAINS];
        if (last_at_ > c.end_at) {
            c.end_at = last_at_;
            c.end_state = last_state_;
        }
        // A start it ran into before it met this chain lies on no path of the chain's.
        if (hop >= joined_at_) c.last_hop = std::max(c.last_hop, hop);
    }
    if (id == 0) {
        id = memo_.next_id_++;
        if (id == 0) id = memo_.next_id_++;  // wrapped: 0 marks an empty way
        memo_.chains_[id % ChainMemo::CHAINS] = {id, last_at_, last_state_, hop};
    }
    for (const auto& [at, state] : memo_.pending_)
        if (at <= last_at_) memo_.write({at, id, state, false}, start_);
    memo_.write({last_at_, id, last_state_, true}, start_);
    memo_.pending_.clear();
}

bool StretchCrc::extend_to(Window& window, HitReader& reader, uint64_t grid_end) {
    Bytes chunk;
    while (window.origin + (window.sums.size() - 1) * GRAIN < grid_end) {
        const uint64_t at = window.origin + (window.sums.size() - 1) * GRAIN;
        const uint64_t n = std::min<uint64_t>(grid_end - at, 64 * 1024);
        chunk.resize(static_cast<size_t>(n));
        if (!reader.read(at - reader.start(), chunk) || !reader.charge(WORK_PER_CRC_BYTE * n)) return false;
        for (size_t i = 0; i < chunk.size(); i += GRAIN)
            window.sums.push_back(crc32_update(window.sums.back(), ByteView(chunk).clamp(i, GRAIN)));
    }
    return true;
}

StretchCrc::Window& StretchCrc::window_for(uint64_t g1) {
    Window* stalest = &windows_[0];
    for (Window& w : windows_) {
        if (!w.sums.empty() && g1 >= w.origin && g1 <= w.origin + (w.sums.size() - 1) * GRAIN) {
            if (const size_t behind = static_cast<size_t>((g1 - w.origin) / GRAIN); behind > 4096) {
                // Sums before this stretch serve no later one: hits come in ascending order.
                w.sums.erase(w.sums.begin(), w.sums.begin() + static_cast<ptrdiff_t>(behind));
                w.origin = g1;
            }
            w.used = ++uses_;
            return w;
        }
        if (w.used < stalest->used) stalest = &w;
    }
    stalest->origin = g1;
    stalest->sums.assign(1, 0);
    stalest->used = ++uses_;
    return *stalest;
}

std::optional<uint32_t> StretchCrc::crc(HitReader& reader, uint64_t from, uint64_t to) {
    auto direct = [&](uint64_t a, uint64_t b, uint32_t crc) -> std::optional<uint32_t> {
        Bytes bytes(static_cast<size_t>(b - a));
        if (!reader.read(a, bytes) || !reader.charge(WORK_PER_CRC_BYTE * bytes.size())) return std::nullopt;
        return crc32_update(crc, ByteView(bytes));
    };
    if (to <= from) return 0;
    // A stretch summed is searched through, whatever the sums spared reading.
    reader.look(from, to);
    const uint64_t a = sat_add(reader.start(), from);
    const uint64_t b = sat_add(reader.start(), to);
    const uint64_t g1 = (a + GRAIN - 1) / GRAIN * GRAIN;
    const uint64_t g2 = b / GRAIN * GRAIN;
    // A header of a few KiB costs its own bytes; running sums pay off for long ones.
    if (b - a <= DIRECT_BYTES || g2 <= g1) return direct(from, to, 0);
    Window& window = window_for(g1);
    if (!extend_to(window, reader, g2)) return std::nullopt;
    const uint32_t at_g1 = window.sums[static_cast<size_t>((g1 - window.origin) / GRAIN)];
    const uint32_t at_g2 = window.sums[static_cast<size_t>((g2 - window.origin) / GRAIN)];
    // A combination is a product or two of sums; a new length's shift is one a set
    // bit of it (hits whose long headers lie in turn near and far change it each time).
    const uint64_t products = 2 + (shift_length_ != g2 - g1 ? static_cast<uint64_t>(std::popcount(g2 - g1)) : 0);
    if (!reader.charge(products * WORK_PER_SUM)) return std::nullopt;
    // Stretches of nearby hits mostly share their length: its shift is kept.
    if (shift_length_ != g2 - g1) {
        shift_length_ = g2 - g1;
        shift_ = crc32_shift(shift_length_);
    }
    const uint32_t middle = at_g2 ^ crc32_combine_shifted(at_g1, 0, shift_);
    const auto head = direct(from, g1 - reader.start(), 0);
    if (!head) return std::nullopt;
    return direct(g2 - reader.start(), to, crc32_combine_shifted(*head, middle, shift_));
}

}  // namespace vtr
