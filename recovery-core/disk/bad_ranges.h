#pragma once
// The ranges of a source that failed to read, remembered for as long as any reader
// of that source is open, so a later pass over the same bytes does not ask a
// failing disk for them sector by sector all over again. A failing read of a
// damaged disk can take seconds; asking again rarely brings anything back.
//
// Only a request that holds a whole range seen failing is refused: such a request
// would need those very bytes. A smaller request inside a failed range (the sectors
// a caller splits a failed piece into) is still asked, so a read never loses bytes
// that were not seen failing.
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

    struct Counts {
        uint64_t failed_ranges = 0;    // ranges kept (each seen failing)
        uint64_t skipped_requests = 0; // requests refused without asking the source
    };
    Counts counts() const;

private:
    mutable std::mutex mutex_;
    // start -> end. No kept range holds another (a request holding the larger one
    // holds the smaller too), so starts and ends rise together.
    std::map<uint64_t, uint64_t> failed_;
    uint64_t skipped_ = 0;
};

// The memory shared by every open reader of one source: one file (by device and
// inode) or one block device (by its device number). It lives while a reader holds it.
std::shared_ptr<BadRangeMemory> bad_range_memory_for(int fd);

}  // namespace vtr
