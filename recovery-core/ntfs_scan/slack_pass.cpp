// Directory-record slack: the bytes behind an in-use directory record's used length
// still hold index entries and $FILE_NAME structures of files that were in it. They
// are carved while the MFT is read (plausible names become candidates at once) and
// handed to the MFT slack pass after the directory index pass.
#include "ntfs/slack_candidates.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/slack_matching.h"
#include "util/text.h"

namespace vtr {

namespace {

std::string slack_name_key(const FileNameAttr& name, uint64_t directory) {
    return ascii_lower(name.name) + '\0' + std::to_string(directory) + '\0' + std::to_string(name.real_size) + '\0' +
           std::to_string(name.modified_ms);
}

}  // namespace

void carve_directory_record_slack(MetadataScanState& state, ByteView record_bytes, uint64_t record_number) {
    const size_t used = record_used_length(record_bytes);
    for (auto& [offset, entry] : carve_index_entries_in_block(record_bytes, used, record_number))
        state.slack_index_entries.push_back(IndexSlackItem{std::move(entry), record_number, offset});
    for (auto& [offset, name] : carve_file_name_attrs(record_bytes, used)) {
        if (carved_name_is_candidate(state.boot, name) &&
            state.slack_name_keys.insert(slack_name_key(name, record_number)).second) {
            push_pending(state,
                         build_directory_slack_candidates(record_number, name, nullptr, state.directories, offset));
        }
        state.slack_file_names.push_back(FileNameSlackItem{std::move(name), record_number, offset});
    }
}

void run_mft_slack_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    state.mft_slack_list = carve_slack_index_entries(state.boot, state.slack_file_names, state.slack_index_entries,
                                                     state.records, state.briefs, record_lookup(state),
                                                     state.directories);
    timer.finish("MFT slack scan", ", candidates=" + std::to_string(state.mft_slack_list.size()));
    merge_shared(state, state.mft_slack_list);
}

}  // namespace vtr
