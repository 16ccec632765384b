#pragma once
// Walks over long result lists (the noise filter, the check that a list is final)
// split into parts that run on threads of their own. Each part is decided from its
// own candidates alone, so the answer is the same for any number of parts; a list
// too short to repay a thread start stays on the calling thread.
#include <cstddef>
#include <functional>

namespace vtr {

struct WalkSplit {
    size_t threads = 1;         // parts a long walk is cut into, at most
    size_t min_part_items = 1;  // fewest items a part is worth starting a thread for
};

// The split in force: up to min(processors, 4) threads (the engine's worker
// limit), a part of at least 32,768 candidates (milliseconds of work against a
// thread start of tens of microseconds); or the one a test installed.
WalkSplit walk_split();

// How many parts a walk over `items` makes under walk_split(): one on one thread,
// else one per min_part_items, at most four for each thread, at least 1. Parts
// smaller than a thread's share let the threads that run faster take more of them
// (the machine is shared, and a thread may wait for a processor).
size_t walk_part_count(size_t items);
// The same for items that each cost far more than a candidate's read (a file read
// or written per item): a part is worth a thread from `min_part_items` on, or from
// the installed split's own minimum when that is smaller (tests split tiny lists).
size_t walk_part_count(size_t items, size_t min_part_items);

// Runs `part(i)` for every i in [0, parts) on up to walk_split().threads threads of
// the engine's task helper, the calling thread among them; each thread takes the
// next part not yet taken until none is left. A part whose thread was refused, or
// whose task failed or threw, runs on the calling thread afterwards, so each part
// has run to its end once this returns (an exception there reaches the caller, as
// in a walk on one thread). A part must therefore give the same result when run
// again, and write only what belongs to it.
void run_walk_parts(size_t parts, const std::function<void(size_t part)>& part);

// Runs `each(i)` for every i in [0, count), cut into `parts` runs of consecutive
// items as run_walk_parts runs its parts: part p takes [count * p / parts,
// count * (p + 1) / parts). A run may be walked again, as a part may.
template <class Each>
void run_walk_items(size_t count, size_t parts, Each each) {
    run_walk_parts(parts, [&](size_t part) {
        const size_t end = (part + 1) * count / parts;
        for (size_t i = part * count / parts; i < end; ++i) each(i);
    });
}

// Installs a split for its lifetime, for every walk of the process (one at a time);
// tests only, so that lists of a few dozen candidates break into many parts.
class ScopedWalkSplit {
public:
    explicit ScopedWalkSplit(WalkSplit split);
    ~ScopedWalkSplit();
    ScopedWalkSplit(const ScopedWalkSplit&) = delete;
    ScopedWalkSplit& operator=(const ScopedWalkSplit&) = delete;
};

}  // namespace vtr
