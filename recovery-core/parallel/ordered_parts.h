#pragma once
// Text made in parts on threads and used strictly in part order, while later parts are
// still being made: a long list written out to a file as fast as several threads can
// format it, without its whole text ever in memory. The calling thread consumes the
// parts and, while the next one is not ready, makes parts itself; the other threads
// come from the engine's task helper. Nothing depends on how many threads there are or
// how they are scheduled: each part is made from its own items alone, so the text that
// reaches `consume` is the same for any number of threads.
#include <cstddef>
#include <functional>
#include <string>

namespace vtr {

struct OrderedParts {
    size_t parts = 0;    // parts [0, parts)
    size_t threads = 1;  // threads making parts, the calling thread among them
    size_t window = 1;   // parts made but not yet consumed, at most (the memory bound)
};

// Has `make(part, text)` append part's text to an empty `text` for every part, and
// hands the texts to `consume(part, text)` on the calling thread in part order; a
// false from `consume` stops the run (no later part is consumed; parts being made
// then are finished and dropped). A thread that is refused, or a part that throws on
// another thread, leaves its work to the calling thread, so every part is consumed
// exactly once unless the run is stopped. An exception thrown on the calling thread (by
// `make` or `consume`) reaches the caller once every thread has ended. `make` may run
// on any thread, several at once for different parts, and may be run again for a part
// whose first making failed.
void run_ordered_parts(OrderedParts plan, const std::function<void(size_t part, std::string& text)>& make,
                       const std::function<bool(size_t part, std::string& text)>& consume);

}  // namespace vtr
