#include "sessions/session_text.h"

#include <fcntl.h>

#include <algorithm>
#include <span>
#include <string>

#include "parallel/list_walk.h"
#include "parallel/ordered_parts.h"
#include "records/json.h"
#include "records/json_emitter.h"

namespace vtr::app {
namespace {

// About 200 KB of text: large enough that handing a part over costs little beside
// making it, small enough that the parts in flight stay a megabyte or two. Each
// part's text is fresh memory the first time its slot grows, and on a virtual
// machine that first touch cost more than formatting: parts twice this size made a
// small volume's save markedly slower (and a large one's no faster).
constexpr size_t PART_ITEMS = 256;
// Parts made ahead of the one written, per thread.
constexpr size_t PARTS_AHEAD_PER_THREAD = 2;
// Write-back is started each time this much more has been written: the device then
// writes while the rest is still being made, and the flush at the end waits for
// little more than the last few MB (a step of 2 to 4 MB left the least to flush).
constexpr size_t WRITE_BACK_STEP = 4u << 20;

}  // namespace

SessionTextSplit session_text_split() { return SessionTextSplit{std::max<size_t>(walk_split().threads, 1), PART_ITEMS}; }

Result<void> write_session_text(const ScanReport& report, int fd, SessionTextSplit split) {
    const size_t part_items = std::max<size_t>(split.part_items, 1);
    const size_t threads = std::max<size_t>(split.threads, 1);
    return write_session_text_to(report, fd, [&](const std::vector<RecoverableFile>& results, json::FdSink& sink) {
        const std::span<const RecoverableFile> all(results);
        OrderedParts plan;
        plan.parts = (results.size() + part_items - 1) / part_items;
        plan.threads = threads;
        plan.window = PARTS_AHEAD_PER_THREAD * threads;
        size_t unstarted = 0;
        run_ordered_parts(
            plan,
            [&](size_t part, std::string& text) {
                const size_t first = part * part_items;
                append_candidates_compact(all.subspan(first, std::min(part_items, all.size() - first)), part == 0, text);
            },
            [&](size_t, std::string& text) {
                unstarted += text.size();
                sink.flush(text);
                if (sink.failed()) return false;
                if (unstarted >= WRITE_BACK_STEP) {
                    // Only a hint to the device: the flush at the end reports any failure.
                    static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
                    unstarted = 0;
                }
                return true;
            });
    });
}

}  // namespace vtr::app
