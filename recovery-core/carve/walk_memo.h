#pragma once
// What the length rules of one carving call learnt about the bytes, so a flood of
// starts costs about one reading of its run, not one per start:
// - ChainMemo: where walks of one kind (JPEG segments, PNG chunks, GIF blocks) went.
//   A walk is a chain of steps, each fixed by its position and a little state; two
//   walks that meet at a position in the same state go on alike. A later hit whose
//   walk steps onto a place an earlier walk passed takes up that walk where it
//   stopped, and walks on from there with its own bound.
// - StretchCrc: CRC-32s of long stretches (RAR headers claiming up to 2 MiB) from
//   running sums of the bytes, so overlapping stretches of nearby hits are summed once.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "carve/hit_reader.h"

namespace vtr {

struct WalkStop {
    uint64_t at = 0;
    uint8_t state = 0;
};

class ChainMemo {
public:
    // Steps of the walks that passed each 8 KiB of the volume: the first step of a
    // walk in each, kept for a few walks at a time so chains that interleave (one
    // start out of two on each) are each still met. The slots span 64 MiB, the
    // longest walk, so a walk's steps ahead of the current hit never share a slot.
    static constexpr uint64_t GRAIN = 8192;
    static constexpr size_t SLOTS = 8192;
    static constexpr size_t WAYS = 16;
    static constexpr size_t CHAINS = 4096;

private:
    friend class ChainWalk;
    struct Entry {
        uint64_t at = 0;
        uint32_t chain = 0;  // 0: empty
        uint8_t state = 0;
        bool end = false;  // where the chain's walks stopped, rather than a step on the way
    };
    struct Chain {
        uint32_t id = 0;
        uint64_t end_at = 0;  // where its last walk stopped, and in what state
        uint8_t end_state = 0;
        // The furthest later start whose header its walks landed in (0: none): a walk
        // taking it up where that lies ahead ran into that start too.
        uint64_t last_hop = 0;
    };
    const Chain* chain(uint32_t id) const;
    void reset_for(uint64_t run_end);
    // `current`: the walking hit's start; steps before it serve no later hit.
    void write(const Entry& entry, uint64_t current);

    std::vector<Entry> entries_;  // SLOTS x WAYS, made on first use
    std::vector<Chain> chains_;   // by id % CHAINS
    std::vector<uint8_t> victim_;  // per slot: the way the next new chain replaces
    uint32_t next_id_ = 1;
    uint32_t first_valid_ = 1;  // chains before it belong to another run
    uint64_t run_end_ = 0;
    std::vector<std::pair<uint64_t, uint8_t>> pending_;  // the current walk's steps to keep
};

// One walk's use of a memo: `step` at the top of each step of the walk, with the
// position (relative to the reader's start) and the walk's state; it may move both
// on to where an earlier walk from the same place stopped. Each step is charged to
// the reader's work budget. What the walk learnt is kept when it ends (the walk
// object goes out of scope).
class ChainWalk {
public:
    ChainWalk(ChainMemo& memo, HitReader& reader);
    ~ChainWalk();
    ChainWalk(const ChainWalk&) = delete;
    ChainWalk& operator=(const ChainWalk&) = delete;

    void step(uint64_t& pos, uint8_t& state);
    // Where the walk stopped: the volume offset and state of its last step. Two walks
    // that stop at the same step went the same way from where they met on.
    std::optional<WalkStop> stop() const;

private:
    ChainMemo& memo_;
    HitReader& reader_;
    uint64_t start_;
    uint64_t last_at_ = 0;
    uint8_t last_state_ = 0;
    bool stepped_ = false;
    uint64_t last_grain_ = UINT64_MAX;
    std::vector<uint32_t> merged_;
    uint64_t joined_at_ = 0;  // where it first took up an earlier walk (0: never)
    uint64_t steps_ = 0;
    static constexpr uint64_t LONG_WALK_STEPS = 16;
};

class StretchCrc {
public:
    // The CRC-32 of the bytes [from, to), offsets relative to the reader's start;
    // none when they cannot all be read. Short stretches are summed directly.
    std::optional<uint32_t> crc(HitReader& reader, uint64_t from, uint64_t to);

private:
    static constexpr uint64_t GRAIN = 256;  // a sum a grain: folding pays from a few hundred bytes
    static constexpr uint64_t DIRECT_BYTES = 4096;
    // Running sums over one stretch of the volume. A few are kept, so hits whose long
    // headers lie in turn in a few places (right after their start, megabytes on)
    // each extend their own.
    struct Window {
        uint64_t origin = 0;          // volume offset of sums[0], a multiple of GRAIN
        std::vector<uint32_t> sums;   // sums[i]: CRC-32 of [origin, origin + i * GRAIN)
        uint64_t used = 0;            // when it last served, to replace the stalest
    };
    static constexpr size_t WINDOWS = 4;
    static bool extend_to(Window& window, HitReader& reader, uint64_t grid_end);
    Window& window_for(uint64_t g1);
    std::array<Window, WINDOWS> windows_;
    uint64_t uses_ = 0;
    uint64_t shift_length_ = 0;  // the length whose shift is `shift_`
    uint32_t shift_ = 1u << 31;
};

}  // namespace vtr
