#pragma once
// The ranges of a source that failed to read, remembered for as long as any reader
// of that source is open, so a later pass over the same bytes does not ask a
// failing disk for them sector by sector all over again. A failing read of a
// damaged disk can take seconds; asking again rarely brings anything back.
//
// A request that failed says only that some sector of it is bad: only a request that
// holds a whole range seen failing is refused, since it would need those very bytes,
// and a smaller one inside (the sectors a caller narrows a failed piece to) is still
// asked. A stretch that a reader narrowed down and found unreadable from its first
// sector to its last (see bad_stretch_reader.h) is known bad as a whole: any request
// touching it is refused, so no later pass asks for its sectors one by one again.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vtr {

class BadRangeMemory {
public:
    // True when a range seen failing lies inside [start, start + length): the
    // request is then counted as skipped.
    bool refuses(uint64_t start, uint64_t length);
    // A request of the source for [start, start + length) failed.
    void note_failure(uint64_t start, uint64_t length);
    // [start, start + length) was found unreadable as a whole: every later request
    // touching it is refused.
    void note_unreadable_stretch(uint64_t start, uint64_t length);

    struct Counts {
        uint64_t failed_ranges = 0;    // ranges kept (failed requests and unreadable stretches)
        uint64_t skipped_requests = 0; // requests refused without asking the source
    };
    Counts counts() const;

private:
    mutable std::mutex mutex_;
    // start -> end. No kept range holds another (a request holding the larger one
    // holds the smaller too), so starts and ends rise together.
    std::map<uint64_t, uint64_t> failed_;
    // start -> end of the unreadable stretches: disjoint, none touching another. A
    // failed request that touches one says nothing more and is not kept.
    std::map<uint64_t, uint64_t> stretches_;
    uint64_t skipped_ = 0;
};

// The memory shared by every open reader of one source: one file (by device and
// inode) or one block device (by its device number). It lives while a reader holds it.
std::shared_ptr<BadRangeMemory> bad_range_memory_for(int fd);

}  // namespace vtr
