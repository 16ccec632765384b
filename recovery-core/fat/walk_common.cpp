/*
 * Turns what a directory walk has found into result items, without reading the volume. A directory
 * becomes an item of size 0 with no data runs, which only locates its contents. A file takes its
 * runs from a plan made beforehand, and the plan's flags decide both its notes and its quality.
 */
#include "fat/walk_common.h"

namespace vtr {

RecoverableFile build_directory_item(std::string_view prefix, DiscoverySource source, const std::string& path,
                                     uint64_t start_cluster, std::vector<std::string> notes) {
    RecoverableFile item;
    // Entries that share a start cluster get the same id here, so the FAT walk makes ids unique
    // once all items are built.
    item.id = std::string(prefix) + "-" + std::to_string(start_cluster);
    item.name = path;
    // Trailing backslashes are skipped first: \DOCS\OLD gives end 8 and start 5, so the name is
    // the 3 characters from 6, OLD. A path of backslashes alone stays whole.
    const size_t end = path.find_last_not_of('\\');
    if (end != std::string::npos) {
        const size_t start = path.rfind('\\', end);
        item.name = path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    item.path = path;
    item.size = 0;
    item.state = FileState::Deleted;
    item.quality = RecoveryQuality::Unsupported;
    item.source = source;
    item.record_number = start_cluster;
    item.notes = std::move(notes);
    return item;
}

RecoverableFile build_deleted_file(const DeletedFileEntry& entry, const DeletedFileRuns& plan, bool free_state_known) {
    RecoverableFile file;
    file.id = std::string(entry.prefix) + "-" + std::to_string(entry.start_cluster) + "-" + std::to_string(entry.size);
    file.name = entry.name;
    file.path = entry.path;
    file.extension = extension_of(entry.name);
    file.size = entry.size;
    file.state = FileState::Deleted;
    file.source = entry.source;
    file.record_number = entry.start_cluster;
    file.data_runs = plan.runs;
    file.notes.push_back(entry.base_note);
    for (const auto& note : entry.extra_notes) file.notes.push_back(note);
    // One flag is enough to lower the quality, even for an entry marked excellent when whole.
    const bool damaged = plan.start_in_use || plan.clusters_in_use || plan.clipped || !free_state_known;
    if (!free_state_known)
        file.notes.push_back("The volume's free-cluster state could not be read; the clusters may belong to other files");
    // A start cluster in use hides the milder note about other clusters; clipping is reported
    // besides either.
    if (plan.start_in_use)
        file.notes.push_back("The start cluster is in use by another file now; the content is likely overwritten");
    else if (plan.clusters_in_use)
        file.notes.push_back("Some clusters are in use by other files now; those parts are restored as zero bytes");
    if (plan.clipped)
        file.notes.push_back("Not enough free clusters inside the volume to cover the size; the recovered file is cut short");
    if (damaged)
        file.quality = RecoveryQuality::OverwrittenRisk;
    else
        file.quality = entry.excellent_when_whole ? RecoveryQuality::Excellent : RecoveryQuality::Partial;
    return file;
}

}  // namespace vtr
