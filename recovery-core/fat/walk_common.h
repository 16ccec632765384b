#pragma once
// What the FAT and exFAT directory walks share: the locating item of a deleted
// directory, the candidate of a deleted file with its runs and notes, and the
// walk's bounds with the warnings that say which one stopped it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat/cluster_heap.h"
#include "records/candidate.h"
#include "refine/walk_bounds.h"

namespace vtr {

// An entry found in a deleted folder that was not marked deleted itself: the folder
// was deleted by its own entry alone, and the entry went with it.
inline constexpr std::string_view IN_DELETED_FOLDER_NOTE =
    "Found in a deleted folder; the entry itself was not marked deleted";

// The item that locates a deleted directory: quality Unsupported, no runs.
RecoverableFile build_directory_item(std::string_view prefix, DiscoverySource source, const std::string& path,
                                     uint64_t start_cluster, std::vector<std::string> notes);

// A deleted file's candidate: id "{prefix}-{start}-{size}", the planned runs, and
// the quality and notes they call for. `base_note` describes the entry kind;
// `excellent_when_whole` says a fully free contiguous layout is certain (NoFatChain).
struct DeletedFileEntry {
    std::string_view prefix;
    DiscoverySource source;
    std::string name;
    std::string path;
    uint32_t start_cluster = 0;
    uint64_t size = 0;
    std::string base_note;
    bool excellent_when_whole = false;
    std::vector<std::string> extra_notes;
};
RecoverableFile build_deleted_file(const DeletedFileEntry& entry, const DeletedFileRuns& plan, bool free_state_known);

}  // namespace vtr
