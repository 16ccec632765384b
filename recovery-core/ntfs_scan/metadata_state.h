#pragma once
// What the passes of the metadata scan share for one call: the parsed records, the
// directory map, the slack harvested from directory records, the pending batch and
// the lists each pass keeps for the final collect. Internal to this folder.
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/cancel_flag.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/recycle_bin.h"
#include "ntfs/slack_carving.h"
#include "ntfs_scan/record_lookup.h"
#include "records/candidate.h"
#include "refine/unique_ids.h"
#include "sink/stage_context.h"

namespace vtr {

inline constexpr size_t MFT_BATCH_CANDIDATES = 64;

struct MetadataScanState {
    MetadataScanState(VolumeReader& reader, const NtfsBootSector& boot, uint64_t record_size,
                      StageProgressContext& progress, StageMergeContext& merge, bool timing, bool full_usn_scan)
        : reader(reader), boot(boot), record_size(record_size), progress(progress), merge(merge), timing(timing),
          full_usn_scan(full_usn_scan) {}

    VolumeReader& reader;
    const NtfsBootSector& boot;
    uint64_t record_size = 0;
    std::vector<DataRun> mft_runs;
    bool mft_runs_from_volume = false;    // false: the one-run layout of the boot sector
    StageProgressContext& progress;
    StageMergeContext& merge;
    bool timing = false;
    bool full_usn_scan = false;

    // Every record that parsed, ascending number: whole where a later pass reads
    // more than a live file's number, state and name, else in `briefs`.
    std::vector<MftRecord> records;
    std::vector<BriefRecord> briefs;
    // By number over both lists, built on first use once they no longer grow.
    std::optional<RecordLookup> lookup;
    DirectoryMap directories;
    std::vector<IndexSlackItem> slack_index_entries;
    std::vector<FileNameSlackItem> slack_file_names;
    std::unordered_set<std::string> slack_name_keys;
    std::vector<RecoverableFile> pending;
    // Deleted files of the current-MFT pass whose candidates wait to be built for an
    // interim report (their places in `records`; the final collect builds every
    // candidate from the records anyway). The merge's own count says how many of
    // them it has been told of.
    std::vector<size_t> unbuilt;

    std::vector<RecoverableFile> usn_list;
    std::vector<RecoverableFile> logfile_list;
    std::vector<RecoverableFile> index_list;
    std::vector<RecoverableFile> mft_slack_list;
    std::vector<RecoverableFile> ads_list;
};

// The lookup by number over the records, built once for every pass that asks.
const RecordLookup& record_lookup(MetadataScanState& state);
// Hands the pending batch to the merge and starts an empty one; tells the merge of
// the unbuilt candidates it has not heard of.
void flush_pending(MetadataScanState& state);
// Appends to the pending batch, handing it over when it holds 64.
void push_pending(MetadataScanState& state, RecoverableFile file);
// The record at `place` in `records` gives a candidate, built when a report is due
// to show it; the merge is told of such records 64 at a time.
void add_unbuilt(MetadataScanState& state, size_t place);
// Builds every waiting candidate into the preview (the merge's build_unbuilt).
void build_unbuilt_candidates(MetadataScanState& state);
// Forgets the waiting candidates and stops the merge building any: before the final
// collect moves the records out, and when the state ends.
void drop_unbuilt_candidates(MetadataScanState& state);
// Shows what a pass's list gained in the interim reports, in place: the list stays
// the only home of its candidates until the final collect (nothing when empty).
void merge_shared(MetadataScanState& state, std::vector<RecoverableFile>& list);

// The passes, in the order they run.
Result<void> scan_current_mft(MetadataScanState& state, std::optional<uint64_t> record_limit, const CancelFlag& cancel);
void carve_directory_record_slack(MetadataScanState& state, ByteView record_bytes, uint64_t record_number);
// Journal read errors and unreadable "$I" files cost a warning, not the scan.
void run_usn_pass(MetadataScanState& state);
void run_logfile_pass(MetadataScanState& state);
void run_directory_index_pass(MetadataScanState& state);
void run_mft_slack_pass(MetadataScanState& state);
void run_attribute_list_pass(MetadataScanState& state);
RecycleInfoMap run_recycle_pass(MetadataScanState& state);
std::vector<RecoverableFile> run_final_collect(MetadataScanState& state, const RecycleInfoMap& recycle_map);

}  // namespace vtr
