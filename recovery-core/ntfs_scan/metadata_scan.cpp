/*
 * Runs the metadata scan from start to finish and manages how deleted-file candidates reach the
 * merge while it is under way. One shared state passes through the stages in a fixed order: the
 * $MFT scan fills its records, the later passes add to it, and the final collect turns it into the
 * returned list. Finished candidates are handed over in batches, while deleted $MFT records are
 * first only counted and are built when the merge calls back.
 */
#include "ntfs_scan/metadata_scan.h"

#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ntfs/mft_access.h"
#include "ntfs_scan/batch_merge.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/record_candidates.h"
#include "refine/unique_ids.h"
#include "ntfs_scan/pass_timing.h"

namespace vtr {

const RecordLookup& record_lookup(MetadataScanState& state) {
    if (!state.lookup) state.lookup.emplace(state.records, state.briefs);
    return *state.lookup;
}

void flush_pending(MetadataScanState& state) {
    if (!state.pending.empty()) merge_metadata_batch(state.merge, std::exchange(state.pending, {}));
    // The subtraction is unsigned, so the merge's count must never exceed the list's size;
    // wherever the list is cleared, the count is zeroed with it. With 150 places waiting and 128
    // already told, 22 are reported.
    const size_t unnoted = state.unbuilt.size() - state.merge.unbuilt;
    if (unnoted > 0) note_unbuilt_candidates(state.merge, unnoted);
}

void push_pending(MetadataScanState& state, RecoverableFile file) {
    state.pending.push_back(std::move(file));
    if (state.pending.size() >= MFT_BATCH_CANDIDATES) flush_pending(state);
}

void add_unbuilt(MetadataScanState& state, size_t place) {
    state.unbuilt.push_back(place);
    // The threshold applies to places not yet told, not to the whole list: once 64 are told, the
    // next flush comes at 128. That flush also hands over a partly filled pending batch.
    if (state.unbuilt.size() - state.merge.unbuilt >= MFT_BATCH_CANDIDATES) flush_pending(state);
}

void build_unbuilt_candidates(MetadataScanState& state) {
    std::vector<RecoverableFile> built;
    built.reserve(state.unbuilt.size());
    // Places are indexes, so they stay valid when `records` reallocates, but not once its elements
    // are moved out. A record that yields no candidate is skipped.
    for (const size_t place : state.unbuilt)
        if (auto file = build_record_candidate(state.records[place], state.boot, state.directories,
                                               DiscoverySource::Mft, std::nullopt, std::nullopt))
            built.push_back(std::move(*file));
    state.unbuilt.clear();
    state.merge.unbuilt = 0;
    append_metadata_batch(state.merge, std::move(built));
}

void drop_unbuilt_candidates(MetadataScanState& state) {
    state.unbuilt.clear();
    state.merge.unbuilt = 0;
    // The callback holds a reference to the state, so leaving it set would let the merge, which
    // outlives the state, call into a dead object.
    state.merge.build_unbuilt = nullptr;
}

namespace {

// The merge builds the waiting candidates through the state only while the state
// lives and its records are whole: the final collect moves them out.
class UnbuiltHook {
public:
    explicit UnbuiltHook(MetadataScanState& state) : state_(state) {
        state.merge.build_unbuilt = [&state] { build_unbuilt_candidates(state); };
    }
    ~UnbuiltHook() { drop_unbuilt_candidates(state_); }
    // A copy's destructor would clear the callback while the scan still relies on it.
    UnbuiltHook(const UnbuiltHook&) = delete;
    UnbuiltHook& operator=(const UnbuiltHook&) = delete;

private:
    MetadataScanState& state_;
};

}  // namespace

void merge_shared(MetadataScanState& state, std::vector<RecoverableFile>& list) {
    if (!list.empty()) merge_shared_metadata_list(state.merge, list);
}

Result<std::vector<RecoverableFile>> run_ntfs_metadata_scan(VolumeReader& reader, const NtfsBootSector& boot,
                                                            std::optional<uint64_t> record_limit, bool full_usn_scan,
                                                            const CancelFlag& cancel, StageProgressContext& progress,
                                                            StageMergeContext& merge) {
    // A geometry no NTFS volume has (a zero cluster, an absurd record size) is refused
    // before anything divides by it or allocates from it.
    NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    MetadataScanState state(reader, boot, geometry.file_record_size, progress, merge, debug_timing_enabled(),
                            full_usn_scan);
    // Declared after the state so that it is destroyed first, also when the $MFT scan fails and
    // returns early.
    const UnbuiltHook hook(state);
    TRY(scan_current_mft(state, record_limit, cancel));
    run_usn_pass(state);
    run_logfile_pass(state);
    run_directory_index_pass(state);
    run_mft_slack_pass(state);
    run_attribute_list_pass(state);
    RecycleInfoMap recycle_map = run_recycle_pass(state);
    return run_final_collect(state, recycle_map);
}

}  // namespace vtr
