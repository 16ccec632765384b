// The Recycle Bin pass and the final collect: every "$I" file is read into a map,
// then all parsed records become candidates, "$R" data files paired with their
// former path and name, and the lists of the other passes are appended.

#include <array>

#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/record_candidates.h"
#include "parallel/tasks.h"

namespace vtr {

namespace {

constexpr uint64_t RECYCLE_INFO_MAX_BYTES = 4096;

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
    // Nor do the candidates no report asked for: the records they would be built
    // from are about to be moved into the final list.
    drop_unbuilt_candidates(state);
    std::vector<RecoverableFile> orphans = build_recycle_info_candidate(recycle_map, data_keys);
    std::vector<RecoverableFile>* lists[] = {&orphans, &state.usn_list, &state.logfile_list, &state.index_list,
                                             &state.mft_slack_list, &state.ads_list};
    size_t appended = 0;
    for (const std::vector<RecoverableFile>* list : lists) appended += list->size();
    // The stage's preview (its own copies of the current-MFT finds, kept for the
    // interim reports) has nothing more to publish once the passes are done: when its owner reads it
    // no more, its memory, already in use, holds the final list.
    std::vector<RecoverableFile> storage;
    if (state.merge.preview_reusable) storage = std::move(state.merge.preview);
    std::vector<RecoverableFile> out = collect_metadata_candidates(
        std::move(state.records), state.directories, recycle_map, state.boot, appended, std::move(storage));
    // The records are released before the list grows into fresh pages for the other
    // lists, so the scan's peak is not the sum of both.
    state.lookup.reset();
    std::vector<MftRecord>().swap(state.records);
    std::vector<BriefRecord>().swap(state.briefs);
    append_lists(out, lists);
    // The lists' moved-from candidates are freed on a thread of their own while the
    // ids are checked.
    std::vector<Task> release;
    release.emplace_back([moved = std::array{std::move(orphans), std::move(state.usn_list),
                                             std::move(state.logfile_list), std::move(state.index_list),
                                             std::move(state.mft_slack_list), std::move(state.ads_list)}]() mutable {
        for (std::vector<RecoverableFile>& list : moved) std::vector<RecoverableFile>().swap(list);
    });
    const TasksOutcome released = run_tasks(std::move(release), [&] { make_ids_unique(out); });
    // Nothing is lost either way (a failed release frees the lists as it ends), but
    // the scan says what happened to its threads.
    if (released.troubled())
        state.merge.warnings.push_back("Final metadata collection: " + describe_task_trouble(released));
    timer.finish("collect final metadata", ", files=" + std::to_string(out.size()));
    return out;
}

}  // namespace vtr
