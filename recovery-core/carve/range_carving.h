#pragma once
// The carving loop of one worker (or of the scan's own thread): it reads its free
// ranges front to back into one reused buffer, finds every signature of the table in
// one pass, judges each hit once its lookahead is buffered, sizes it, and hands
// candidates and progress to its outlet. A hit belongs to the share whose
// [start, end) holds its first byte; the share reads its lookahead past its end, so a
// hit straddling two shares is found once and every split gives the same list.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "carve/carved_candidates.h"
#include "carve/length_rules.h"
#include "disk/allocation_bitmap.h"
#include "disk/byte_source.h"
#include "disk/cancel_flag.h"
#include "parallel/worker_outlet.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

inline constexpr uint64_t CARVE_READ_BYTES = 4ULL << 20;
inline constexpr size_t CARVE_BATCH_FILES = 64;
// Candidates one scan may carve: free space full of one magic would otherwise give
// a candidate every few bytes until memory runs out.
inline constexpr uint64_t CARVE_CANDIDATE_BUDGET = 500'000;
// Candidates of one scan shown while the step runs, in full records: the rest wait
// for the step's list. Free space full of candidates would otherwise build and keep
// every record twice, once for the interim reports and once for the list.
inline constexpr uint64_t CARVE_PREVIEW_FILES = 8'192;
// Free ranges closer than this are read as one block: the allocated bytes between
// them cost less to read than a separate request per small range.
inline constexpr uint64_t CARVE_GAP_MERGE_BYTES = 1ULL << 20;

// Where one carving thread reads.
struct CarveSourceView {
    ByteSource& bytes;
    // Readable bytes from volume offset 0, when known; bytes past it count as
    // unreadable without being asked for.
    std::optional<uint64_t> length;
    // Asks the system to start reading (offset, length) ahead of time; may be empty.
    std::function<void(uint64_t offset, uint64_t length)> read_ahead;
};

// See CarveSettings::cell_bytes.
inline constexpr uint64_t CARVE_CELL_BYTES = 64ULL << 20;

struct CarveSettings {
    uint64_t signature_range = 0;   // no hit starts at or beyond it
    uint64_t read_bytes = CARVE_READ_BYTES;  // tests and fuzzing use smaller reads
    // Candidates this call may make; empty: CARVE_CANDIDATE_BUDGET. Each worker
    // keeps its own first ones by start, so the step's list, cut after the join to
    // its first ones by start, does not depend on which worker came first.
    std::shared_ptr<std::atomic<uint64_t>> candidates_left;
    // The volume is carved in cells of this many bytes from offset 0: the starts of
    // a cell are judged knowing nothing learnt in other cells (the memos and caches of
    // the length rules, the candidates that hold later starts), and share one work
    // allowance for the starts inside bytes an earlier start of their format in the
    // cell looked at (hit_reader.h). A worker carves whole cells, so the list does not
    // depend on how the free space was shared out, and a flood takes work from no
    // start outside its cell, nor from a first reader of new bytes inside it.
    uint64_t cell_bytes = CARVE_CELL_BYTES;
    // Candidates the whole step may still show while it runs (shared likewise).
    std::shared_ptr<std::atomic<uint64_t>> preview_left;
};

struct RangeCarveOutcome {
    std::vector<CarvedHit> hits;  // by ascending start (mostly: see drop_hits_inside_found_files)
    uint64_t unreadable_bytes = 0;       // read as zeros (bad_stretch_reader.h)
    bool budget_reached = false;
    uint64_t length_rule_bytes = 0;      // bytes the length rules read from the volume
    // Units of work the length rules did (hit_reader.h), the hits they sized, the sum
    // of the allowances those hits reached, and the hits that found theirs spent.
    uint64_t length_rule_work = 0;
    uint64_t length_rule_hits = 0;
    uint64_t length_rule_allowance = 0;
    uint64_t cut_short_hits = 0;
    // Units of that work drawn from the cells' shared allowances.
    uint64_t shared_work = 0;
};

// The warning of a scan whose carving budget cut hits short, after their count.
inline constexpr const char* CUT_SHORT_HITS_WARNING =
    " carved hit(s) were sized without finishing their format's structure, because their structure asked for more "
    "work than the carving budget of a start covers: each took its format's default length, or was left out "
    "where its start had not yet been confirmed";

// Carves the starts in the given free ranges (ascending, disjoint, inside the share).
Result<RangeCarveOutcome> carve_ranges(const CarveSourceView& source, const std::vector<ByteRange>& ranges,
                                       const AllocationBitmap& bitmap, const CarveSettings& settings,
                                       const CancelFlag& cancel, WorkerOutlet& outlet, uint64_t worker);

// Drops every candidate that starts inside an earlier candidate of the same
// extension whose structure gave its end, or inside an earlier candidate of its
// format whose chain walk stopped where its own did, after ordering the list by
// start: applied to the joined lists of all shares, so a file cut by a share boundary
// hides its inner hits as it does when one thread carves.
void drop_hits_inside_found_files(std::vector<CarvedHit>& hits);

// The records of an outcome's candidates, in its order.
std::vector<RecoverableFile> carved_files(const RangeCarveOutcome& outcome);

}  // namespace vtr
