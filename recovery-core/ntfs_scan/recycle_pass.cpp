// The Recycle Bin pass and the final collect: every "$I" file is read into a map,
// then all parsed records become candidates, "$R" data files paired with their
// former path and name, and the lists of the other passes are appended.

#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/record_candidates.h"
#include "parallel/tasks.h"

namespace vtr {

namespace {

constexpr uint64_t RECYCLE_INFO_MAX_BYTES = 4096;

void append_list(std::vector<RecoverableFile>& out, std::vector<RecoverableFile>& list) {
    out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
}

RecycleItem recycle_item_of(const MftRecord& record, RecycleInfo info) {
    RecycleItem item;
    item.info = std::move(info);
    item.record_number = record.record_number;
    const FileNameAttr& name = *record.file_name;
    item.parent_record = name.parent_reference;
    item.created_ms = name.created_ms;
    item.modified_ms = name.modified_ms;
    item.accessed_ms = name.accessed_ms;
    return item;
}

}  // namespace

RecycleInfoMap run_recycle_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    RecycleInfoMap map;
    uint64_t unreadable = 0;
    for (const MftRecord& record : state.records) {
        if (!name_has_prefix_ignore_case(record, "$I")) continue;
        auto bytes = read_metadata_file_runs(state.reader, record,
                                             std::min<uint64_t>(record.data_size, RECYCLE_INFO_MAX_BYTES));
        if (!bytes) {
            // One unreadable "$I" file loses that item's former path, not the scan.
            drop_parse_error(std::move(bytes).error());
            ++unreadable;
            continue;
        }
        auto info = parse_recycle_info(*bytes);
        if (!info) continue;
        auto key = strip_name_prefix_key(record, "$I");
        if (!key) continue;
        map.insert_or_assign(RecyclePairKey{key->first, std::move(key->second)}, recycle_item_of(record, std::move(*info)));
    }
    if (unreadable > 0)
        state.merge.warnings.push_back(std::to_string(unreadable) +
                                       " Recycle Bin $I file(s) could not be read; their items are listed without "
                                       "their original paths");
    timer.finish("recycle metadata", ", entries=" + std::to_string(map.size()));
    return map;
}

std::vector<RecoverableFile> run_final_collect(MetadataScanState& state, const RecycleInfoMap& recycle_map) {
    RecycleKeySet data_keys;
    for (const MftRecord& record : state.records) {
        if (!record.file_name || !is_recycle_bin_name(record.file_name->name)) continue;
        if (!is_recycle_data_record(record, state.directories)) continue;
        if (auto key = strip_name_prefix_key(record, "$R")) data_keys.insert(RecyclePairKey{key->first, std::move(key->second)});
    }
    PassTimer timer(state.timing);
    // The passes' lists leave for the final list: no report shows them from here on.
    state.merge.shared.clear();
    std::vector<RecoverableFile> orphans = build_recycle_info_candidate(recycle_map, data_keys);
    const size_t appended = orphans.size() + state.usn_list.size() + state.logfile_list.size() +
                            state.index_list.size() + state.mft_slack_list.size() + state.ads_list.size();
    // The stage's preview (its own copies of the current-MFT finds, kept for the
    // interim reports) has nothing more to publish once the passes are done: when its owner reads it
    // no more, its memory, already in use, holds the final list.
    std::vector<RecoverableFile> storage;
    if (state.merge.preview_reusable) storage = std::move(state.merge.preview);
    std::vector<RecoverableFile> out = collect_metadata_candidates(
        std::move(state.records), state.directories, recycle_map, state.boot, appended, std::move(storage));
    // Freeing every record's names and lists is a walk over the whole list: it is
    // done on a thread of its own while the other lists are appended.
    state.lookup.reset();
    std::vector<Task> release;
    release.emplace_back([records = std::move(state.records), briefs = std::move(state.briefs)]() mutable {
        std::vector<MftRecord>().swap(records);
        std::vector<BriefRecord>().swap(briefs);
    });
    const TasksOutcome released = run_tasks(std::move(release), [&] {
        append_list(out, orphans);
        append_list(out, state.usn_list);
        append_list(out, state.logfile_list);
        append_list(out, state.index_list);
        append_list(out, state.mft_slack_list);
        append_list(out, state.ads_list);
        make_ids_unique(out);
    });
    // Nothing is lost either way (a failed release frees the records as it ends), but
    // the scan says what happened to its threads.
    if (released.troubled())
        state.merge.warnings.push_back("Final metadata collection: " + describe_task_trouble(released));
    timer.finish("collect final metadata", ", files=" + std::to_string(out.size()));
    return out;
}

}  // namespace vtr
